// What a scripted dialog reports when it closes: the settings, the memory dots, the
// undo slots, how often the preview was painted and what the user saw happen (file
// dialogs and their answers, boxes shown, problems, pages opened), in order. Both views
// keep the same record, so a script gives the same report on Linux and on Windows.
#pragma once

#include <string>
#include <vector>

struct DialogEvents {
  std::vector<std::string> seen;
  int previewPaints = 0;  // paints the command layer asked for
  void Add(const std::string& event) { seen.push_back(event); }
};

std::string DialogReportJson(const DialogEvents& events);
