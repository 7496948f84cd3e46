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
  double progressShown = 0;  // the last fraction the open progress window showed
  void Add(const std::string& event) { seen.push_back(event); }
  // A progress window's life: its title when it opens, and the whole percent it showed
  // last when it closes ("100%" once the job was done, less when it was stopped).
  void ProgressBegins(const char* title);
  void ProgressEnds();
};

// Thousandths of a job shown as whole percent, as the progress window writes them.
int ProgressPercent(double fraction);

std::string DialogReportJson(const DialogEvents& events);
