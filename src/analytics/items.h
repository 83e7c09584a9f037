#pragma once
// The parameters of an analytics rule or module: what the camera says a parameter is (its description)
// and the value a rule or module holds, with its conversions to and from the ONVIF item list and into
// the host's motion settings. Also the owners of the SOAP records a request is built from.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct soap;
struct soap_dom_element;
class _tt__ItemList_SimpleItem;
class _tt__ItemList_ElementItem;
class TiXmlElement;

namespace ov {

class AnalyticsConfiguration;

enum ItemType : uint32_t {
  kItemInvalid = 0,
  kItemBoolean = 1,
  kItemInteger = 2,
  kItemString = 3,
  kItemReferenceToken = 4,
  kItemBase64Binary = 5,
};

// The item type of a description's type text ("xs:integer" -> 2); see the rules in the definition.
ItemType ItemTypeFromName(std::string_view typeText);

// The text read as a signed 64-bit decimal: leading white space and one sign allowed, reading stops at the
// first character that is no digit, at least one digit needed.
std::optional<int64_t> ParseInt64(std::string_view text);
// The same, kept only when it fits in 32 bits.
std::optional<int32_t> ParseInt32(std::string_view text);

// What the camera says one parameter is, from an item list description.
class ItemDescription {
 public:
  ItemDescription(std::string name, std::string type) : name(std::move(name)), type(std::move(type)) {}
  virtual bool IsSimple() const = 0;
  virtual bool IsElement() const = 0;

  std::string name;
  std::string type;  // the qualified type name as received
  bool stale = false;

 protected:
  ~ItemDescription() = default;
};

class SimpleItemDescription final : public ItemDescription {
 public:
  using ItemDescription::ItemDescription;
  bool IsSimple() const override { return true; }
  bool IsElement() const override { return false; }
};

class ElementItemDescription final : public ItemDescription {
 public:
  using ItemDescription::ItemDescription;
  bool IsSimple() const override { return false; }
  bool IsElement() const override { return true; }
};

// Owns one SOAP record that a request links by raw pointer; the request's owner list frees them all once
// the request has been sent.
class ManagedBase {
 public:
  virtual ~ManagedBase() = default;
};

template <typename T>
class Managed final : public ManagedBase {
 public:
  explicit Managed(T* object) : object_(object) {}
  ~Managed() override { delete object_; }
  Managed(const Managed&) = delete;
  Managed& operator=(const Managed&) = delete;
  T* get() const { return object_; }

 private:
  T* object_;
};

using OwnerList = std::vector<std::unique_ptr<ManagedBase>>;

// Makes a T with new, hands it to the owner list and answers the raw pointer for the request tree.
template <typename T>
T* MakeOwned(OwnerList& owners) {
  auto owned = std::make_unique<Managed<T>>(new T());
  T* raw = owned->get();
  owners.push_back(std::move(owned));
  return raw;
}

// One parameter value of a rule or module.
class Item {
 public:
  Item(std::string name, std::string type) : name(std::move(name)), type(std::move(type)) {}
  virtual ~Item() = default;

  // True when the held value changed.
  virtual bool UpdateFromSimpleItem(const AnalyticsConfiguration& owner, const ItemDescription* description,
                                    const _tt__ItemList_SimpleItem& item) = 0;
  // True when the item was written.
  virtual bool WriteSimpleItem(soap* context, OwnerList& owners, _tt__ItemList_SimpleItem& item) const = 0;
  virtual bool UpdateFromElementItem(const AnalyticsConfiguration& owner, const ItemDescription* description,
                                     const _tt__ItemList_ElementItem& item) = 0;
  virtual bool WriteElementItem(soap* context, OwnerList& owners, _tt__ItemList_ElementItem& item) const = 0;
  virtual bool IsSimple() const = 0;
  virtual bool IsElement() const = 0;
  virtual void WriteHostXml(const AnalyticsConfiguration& owner, const ItemDescription* description,
                            TiXmlElement& element) const = 0;
  virtual std::unique_ptr<Item> Clone() const = 0;

  std::string name;
  std::string type;
};

// The base of the items that travel as a simple item: a name and a value text.
class SimpleItem : public Item {
 public:
  using Item::Item;
  bool UpdateFromElementItem(const AnalyticsConfiguration&, const ItemDescription*,
                             const _tt__ItemList_ElementItem&) override {
    return false;
  }
  bool WriteElementItem(soap*, OwnerList&, _tt__ItemList_ElementItem&) const override { return false; }
  bool IsSimple() const override { return true; }
  bool IsElement() const override { return false; }
};

class SimpleIntItem final : public SimpleItem {
 public:
  SimpleIntItem(std::string name, std::string type, int32_t value)
      : SimpleItem(std::move(name), std::move(type)), value(value) {}
  bool UpdateFromSimpleItem(const AnalyticsConfiguration&, const ItemDescription*,
                            const _tt__ItemList_SimpleItem& item) override;
  bool WriteSimpleItem(soap*, OwnerList&, _tt__ItemList_SimpleItem& item) const override;
  // Sets the attribute named by the description to the value.
  void WriteHostXml(const AnalyticsConfiguration&, const ItemDescription* description,
                    TiXmlElement& element) const override;
  std::unique_ptr<Item> Clone() const override { return std::make_unique<SimpleIntItem>(*this); }

  int32_t value;
};

class SimpleBoolItem final : public SimpleItem {
 public:
  SimpleBoolItem(std::string name, std::string type, bool value)
      : SimpleItem(std::move(name), std::move(type)), value(value) {}
  bool UpdateFromSimpleItem(const AnalyticsConfiguration&, const ItemDescription*,
                            const _tt__ItemList_SimpleItem& item) override;
  bool WriteSimpleItem(soap*, OwnerList&, _tt__ItemList_SimpleItem& item) const override;
  void WriteHostXml(const AnalyticsConfiguration&, const ItemDescription*, TiXmlElement&) const override {}
  std::unique_ptr<Item> Clone() const override { return std::make_unique<SimpleBoolItem>(*this); }

  bool value;
};

class SimpleStringItem final : public SimpleItem {
 public:
  SimpleStringItem(std::string name, std::string type, std::string value)
      : SimpleItem(std::move(name), std::move(type)), value(std::move(value)) {}
  bool UpdateFromSimpleItem(const AnalyticsConfiguration&, const ItemDescription*,
                            const _tt__ItemList_SimpleItem& item) override;
  bool WriteSimpleItem(soap*, OwnerList&, _tt__ItemList_SimpleItem& item) const override;
  void WriteHostXml(const AnalyticsConfiguration&, const ItemDescription*, TiXmlElement&) const override {}
  std::unique_ptr<Item> Clone() const override { return std::make_unique<SimpleStringItem>(*this); }

  std::string value;
};

// The base of the items that travel as an element.
class ComplexItem : public Item {
 public:
  using Item::Item;
  bool UpdateFromSimpleItem(const AnalyticsConfiguration&, const ItemDescription*,
                            const _tt__ItemList_SimpleItem&) override {
    return false;
  }
  bool WriteSimpleItem(soap*, OwnerList&, _tt__ItemList_SimpleItem&) const override { return false; }
  bool IsSimple() const override { return false; }
  bool IsElement() const override { return true; }
};

// A decimal or exponent number (leading white space allowed, reading stops at the first character that
// does not fit); 0 for a text without a number and for one that is not finite.
double ParseDouble(std::string_view text);

// A boolean text: true/1 and false/0, letter case ignored; nothing for any other text.
std::optional<bool> ParseBoolText(std::string_view text);

// The new item of the description's type holding the value text; null for a type no item is made of.
std::unique_ptr<Item> CreateSimpleItem(const std::string& name, const ItemDescription& description,
                                       const std::string& value);

// The first item of the list with exactly that name, as T; null when there is none or it is of another class.
template <typename T>
T* FindItem(const std::vector<std::unique_ptr<Item>>& items, std::string_view name) {
  for (const auto& item : items) {
    if (item->name == name) return dynamic_cast<T*>(item.get());
  }
  return nullptr;
}

// Replaces the first item of the same name by the new one, or appends it.
void SetItem(std::vector<std::unique_ptr<Item>>& items, std::unique_ptr<Item> item);

}  // namespace ov
