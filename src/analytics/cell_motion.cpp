/*
 * Loads a camera's cell-motion engine and rule entries into items and builds entries from those
 * items again. The engine holds the sensitivity and the cell grid; a rule reaches the grid through
 * its module pointer and copies it into its mask item. For that, module must be set and its engine
 * loaded before the rule's Load runs. Later edits of the active cells go through the mask item
 * with the owner's resolution, and Build writes whatever text the item then holds.
 */
#include "analytics/cell_motion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "analytics/motion_region.h"
#include "soapH.h"
#include "util/qname.h"
#include "util/strings.h"

namespace ov {

namespace {

// Sensitivity is held in the camera's units, ten times the host's 1 to 10.
constexpr int32_t kCameraSensitivityPerHostStep = 10;

// Null means the attribute is absent; one without text gives an empty string. Names are compared
// whole and with case.
const char* Attribute(const soap_dom_element& element, const char* name) {
  for (const soap_dom_attribute* a = element.atts; a != nullptr; a = a->next) {
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) return a->text != nullptr ? a->text : "";
  }
  return nullptr;
}

// A null element gives an empty name, so callers can compare first, and a match proves the pointer
// is not null.
std::string_view Local(const soap_dom_element* element) {
  return element == nullptr || element->name == nullptr ? std::string_view()
                                                        : tessera::util::QNameLocalPart(element->name);
}

// Reads the attributes x and y of the element into the pair when both are there.
bool ReadPair(const soap_dom_element& element, double& x, double& y) {
  const char* xs = Attribute(element, "x");
  const char* ys = Attribute(element, "y");
  // Nothing is assigned unless both are there, so the layout's defaults survive a partial element.
  if (xs == nullptr || ys == nullptr) return false;
  x = ParseDouble(xs);
  y = ParseDouble(ys);
  return true;
}

}  // namespace

bool CellMotionDetectorLayoutItem::ReadLayout(const soap_dom_element& element) {
  bool read = false;
  const char* rows = Attribute(element, "Rows");
  const char* columns = Attribute(element, "Columns");
  // One size without the other is ignored and both keep their earlier values.
  if (rows != nullptr && columns != nullptr) {
    // Sizes beyond 32 bits are no grid: -1 is kept for them.
    layout.rows = ParseInt32(rows).value_or(-1);
    layout.columns = ParseInt32(columns).value_or(-1);
    read = true;
  }
  // Position matters: Transformation has to be the first child, Translate the first inside it, and
  // Scale the sibling right after Translate. A Scale alone does not count as read.
  const soap_dom_element* transformation = element.elts;
  if (Local(transformation) == "Transformation") {
    const soap_dom_element* translate = transformation->elts;
    if (Local(translate) == "Translate") {
      if (ReadPair(*translate, layout.translateX, layout.translateY)) read = true;
      const soap_dom_element* scale = translate->next;
      if (Local(scale) == "Scale") ReadPair(*scale, layout.scaleX, layout.scaleY);
    }
  }
  return read;
}

bool CellMotionDetectorLayoutItem::UpdateFromElementItem(const AnalyticsConfiguration&, const ItemDescription*,
                                                         const _tt__ItemList_ElementItem& item) {
  return ReadLayout(item.__any);
}

bool CellMotionDetectorEngine::Load(AnalyticsConfiguration& configuration, const tt__Config& config) {
  const ModuleDescription* description = configuration.FindModuleDescription(ModuleTypeFromName(config.Type));
  // An unknown type or an entry without parameters still counts as loaded, just with no items
  // added.
  if (description == nullptr || config.Parameters == nullptr) return true;
  LoadSensitivity(configuration, *description, *config.Parameters, items);
  for (const auto& element : config.Parameters->ElementItem) {
    // The item's name may differ in case, but the element's local name has to match exactly.
    if (!tessera::util::EqualsIgnoreCase(element.Name, "Layout") || Local(&element.__any) != "CellLayout") continue;
    auto layout = std::make_unique<CellMotionDetectorLayoutItem>();
    // The result is not needed: if no sizes are read, the item keeps rows and columns at -1, which
    // HasGrid rejects. The description may be null because this item ignores it.
    layout->UpdateFromElementItem(configuration, nullptr, element);
    SetItem(items, std::move(layout));
  }
  return true;
}

bool CellMotionDetectorEngine::Build(soap*, OwnerList& owners, tt__Config& config) const {
  config.Type = "tt:CellMotionEngine";
  config.Name = name;
  config.Parameters = MakeOwned<tt__ItemList>(owners);
  // Without a held sensitivity the entry goes out with an empty parameter list and still counts as
  // built.
  if (const auto* sensitivity = FindItem<SimpleIntItem>(items, "Sensitivity")) {
    _tt__ItemList_SimpleItem item;
    sensitivity->WriteSimpleItem(nullptr, owners, item);
    config.Parameters->SimpleItem.push_back(std::move(item));
  }
  return true;
}

int32_t CellMotionDetectorEngine::GetSensitivity() const {
  const auto* item = FindItem<SimpleIntItem>(items, "Sensitivity");
  return item == nullptr ? -1 : item->value;
}

void CellMotionDetectorEngine::SetSensitivity(int32_t hostValue) {
  auto* item = FindItem<SimpleIntItem>(items, "Sensitivity");
  // Only an item that Load has created can be changed; none is added here.
  if (item == nullptr) return;
  // 7 becomes 70. The product is formed in 64 bits so that a huge input, such as 300000000, is
  // clamped to the 32-bit maximum instead of overflowing.
  const int64_t value = static_cast<int64_t>(hostValue) * kCameraSensitivityPerHostStep;
  item->value = static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Null until Load has met a Layout element; the item stays owned by items.
const CellMotionDetectorLayoutItem* CellMotionDetectorEngine::Layout() const {
  return FindItem<CellMotionDetectorLayoutItem>(items, "Layout");
}

bool CellMotionDetectorRule::Load(AnalyticsConfiguration& configuration, const tt__Config& config) {
  const RuleDescription* description = configuration.FindRuleDescription(RuleTypeFromName(config.Type));
  if (description == nullptr || config.Parameters == nullptr) return true;
  for (const auto& simple : config.Parameters->SimpleItem) {
    const ItemDescription* itemDescription = FindItemDescription(description, simple.Name);
    if (itemDescription == nullptr) continue;
    std::unique_ptr<Item> made = CreateSimpleItem(simple.Name, *itemDescription, simple.Value);
    if (!made) continue;
    // Active cells can be unpacked only with the engine's grid, so the generic item is replaced by
    // a mask item. With no module the generic item is kept.
    if (simple.Name == "ActiveCells" && module != nullptr) {
      const CellMotionDetectorLayoutItem* layout = module->Layout();
      // With a module but no grid the parameter is dropped.
      if (layout == nullptr) continue;
      // The mask item takes a copy of the grid, so a layout the engine loads later does not reach
      // it.
      auto mask = std::make_unique<CellMotionMaskItem>(layout->layout);
      // The item is stored even when the text is refused; its ActiveCells text is then empty.
      mask->UpdateFromSimpleItem(configuration, itemDescription, simple);
      SetItem(items, std::move(mask));
      continue;
    }
    SetItem(items, std::move(made));
  }
  for (const auto& element : config.Parameters->ElementItem) {
    // This element name is compared whole, prefix included, unlike the engine's Layout, which goes
    // through Local.
    if (!tessera::util::EqualsIgnoreCase(element.Name, "MotionRegion") || element.__any.name == nullptr ||
        std::strcmp(element.__any.name, "MotionRegionConfig") != 0) {
      continue;
    }
    auto region = std::make_unique<MotionRegionDetectorItem>();
    region->UpdateFromElementItem(configuration, FindItemDescription(description, element.Name), element);
    SetItem(items, std::move(region));
  }
  return true;
}

// Element items are not written: an entry with an empty name and value makes cameras refuse the request.
bool CellMotionDetectorRule::Build(soap* context, OwnerList& owners, tt__Config& config) const {
  config.Type = "tt:CellMotionDetector";
  config.Name = name;
  config.Parameters = MakeOwned<tt__ItemList>(owners);
  // Type, name and an empty parameter list are already set when this returns false.
  if (owner == nullptr || owner->FindRuleDescription(type) == nullptr || items.empty()) return false;
  bool written = false;
  for (const auto& item : items) {
    if (!item->IsSimple()) continue;
    _tt__ItemList_SimpleItem simple;
    // An item that declines to write adds no entry, and if all decline the build reports false.
    if (item->WriteSimpleItem(context, owners, simple)) {
      written = true;
      config.Parameters->SimpleItem.push_back(std::move(simple));
    }
  }
  return written;
}

CellMotionMaskItem* CellMotionDetectorRule::MaskItem() const {
  return FindItem<CellMotionMaskItem>(items, "ActiveCells");
}

std::string CellMotionDetectorRule::GetActiveCells() const {
  const CellMotionMaskItem* mask = MaskItem();
  return mask == nullptr ? std::string() : mask->ActiveCells();
}

// The text becomes the host mask and, converted through the grid, the ActiveCells text that Build
// sends. True says only that a mask item and an owner were there.
bool CellMotionDetectorRule::SetCellsFromHostMask(const std::string& maskText) {
  CellMotionMaskItem* mask = MaskItem();
  if (mask == nullptr || owner == nullptr) return false;
  mask->SetHostMaskText(owner->Resolution().width, owner->Resolution().height, maskText);
  return true;
}

bool CellMotionDetectorRule::SetAllCellsActive() {
  CellMotionMaskItem* mask = MaskItem();
  if (mask == nullptr || owner == nullptr) return false;
  mask->SetAllActive(owner->Resolution().width, owner->Resolution().height);
  return true;
}

// As above, true does not tell whether the text was accepted; after a refusal GetActiveCells still
// returns the earlier text.
bool CellMotionDetectorRule::SetActiveCells(const std::string& text) {
  CellMotionMaskItem* mask = MaskItem();
  if (mask == nullptr || owner == nullptr) return false;
  mask->DecodeActiveCells(owner->Resolution().width, owner->Resolution().height, text);
  return true;
}

}  // namespace ov
