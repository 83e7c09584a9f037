#pragma once
// The host's analytic rules of a device, per input, as the device reports them in and takes them from
// the "Analytics" part of the host documents.

class TiXmlElement;

class AnalyticRules {
 public:
  virtual ~AnalyticRules() = default;
  // Appends the rules of the input that the element's "InputNumber" names.
  virtual void Report(TiXmlElement& input) = 0;
  // True when something changed.
  virtual bool Apply(const TiXmlElement& input, bool newOrRestored) = 0;
};
