// The short texts the dialog's tooltips show, one per control, made from the product's
// parameter table and command ids. The build writes them into each Windows module as
// string resources kTooltipTextBase + control id, where the dialog's tooltips load them.
#pragma once

#include <string>

#include "product_info/product_info.h"
#include "ui/dialog_layout.h"

constexpr int kTooltipTextBase = 700;

// The text for control `id` of the product, or "" for an id the product does not have.
std::string ControlTooltip(const ProductInfo& product, const DialogCommandIds& commands, int id);

// The resource-script fragment: a string table with the text of every id from 1 to 199
// that has one.
std::string TooltipStringTable(const ProductInfo& product, const DialogCommandIds& commands);
