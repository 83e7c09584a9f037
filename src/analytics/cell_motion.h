#pragma once
// Cell motion: the engine module (its sensitivity and its cell grid) and the rule (its active cells and
// other parameters), read from and written to the camera's configuration entries.

#include <cstdint>
#include <string>

#include "analytics/active_cells.h"
#include "analytics/configuration.h"

namespace ov {

// The engine's "Layout" element: the cell grid. It is never written back.
class CellMotionDetectorLayoutItem final : public ComplexItem {
 public:
  CellMotionDetectorLayoutItem() : ComplexItem("Layout", "CellLayout") {}
  // Reads a CellLayout element; true when the rows and columns or a Translate were read.
  bool ReadLayout(const soap_dom_element& element);
  bool UpdateFromElementItem(const AnalyticsConfiguration&, const ItemDescription*,
                             const _tt__ItemList_ElementItem& item) override;
  bool WriteElementItem(soap*, OwnerList&, _tt__ItemList_ElementItem&) const override { return false; }
  void WriteHostXml(const AnalyticsConfiguration&, const ItemDescription*, TiXmlElement&) const override {}
  std::unique_ptr<Item> Clone() const override { return std::make_unique<CellMotionDetectorLayoutItem>(*this); }

  CellLayout layout;
};

class CellMotionDetectorEngine final : public Module {
 public:
  CellMotionDetectorEngine(AnalyticsConfiguration* owner, std::string name)
      : Module(owner, std::move(name), kModuleCellMotionEngine) {}
  bool Load(AnalyticsConfiguration& configuration, const tt__Config& config) override;
  // "Sensitivity" in the camera's units; no parameter is written without one.
  bool Build(soap* context, OwnerList& owners, tt__Config& config) const override;
  // The held sensitivity in the camera's units (ten times the host's); -1 without one.
  int32_t GetSensitivity() const;
  // The host's sensitivity (1 to 10), held in the camera's units.
  void SetSensitivity(int32_t hostValue);
  const CellMotionDetectorLayoutItem* Layout() const;
};

class CellMotionDetectorRule final : public Rule {
 public:
  CellMotionDetectorRule(AnalyticsConfiguration* owner, std::string name)
      : Rule(owner, std::move(name), kRuleCellMotionDetector) {}
  bool Load(AnalyticsConfiguration& configuration, const tt__Config& config) override;
  bool Build(soap* context, OwnerList& owners, tt__Config& config) const override;

  std::string GetActiveCells() const;
  bool SetCellsFromHostMask(const std::string& maskText);
  bool SetAllCellsActive();
  bool SetActiveCells(const std::string& text);
  CellMotionMaskItem* MaskItem() const;

  CellMotionDetectorEngine* module = nullptr;
};

}  // namespace ov
