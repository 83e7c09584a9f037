/*
 * Checks a map that Parse fills from option text: pieces are split at '#' or '&', lower-cased and
 * stored, and ToString gives them back in key order as "#key=value". Without a schema the
 * well-formed pieces are kept; with one, the key must be listed and the value allowed, and the
 * status from Parse tells what failed. Rejected values are remembered apart from the stored ones,
 * and HasInvalid and Get show them until the next Parse. Set and Erase work on the stored options
 * directly, past the schema and the lower-casing.
 */
#include "util/param_map.h"

#include <gtest/gtest.h>

#include <string>

namespace tessera::util {
namespace {

TEST(ParamMap, ParsesPiecesWithoutSchema) {
  const struct {
    const char* text;
    const char* options;
  } cases[] = {
      {"", ""},
      {"a=1", "#a=1"},
      {"&&a=1", "#a=1"},
      {"#a=1#", "#a=1"},
      {"a==b", "#a=b"},          // a run of '=' is one separator
      {"a=b=c", ""},             // two separators: skipped
      {"noequals", ""},
      {"a=", "#a="},             // empty value
      {"=b", "#=b"},             // empty key
      {"A=X&b=Two", "#a=x#b=two"},
      {"a=1#a=2", "#a=2"},       // the later piece wins
      {"b=2#a=1&c=3", "#a=1#b=2#c=3"},
  };
  for (const auto& c : cases) {
    ParamMap map;
    // Skipped pieces do not count as failures: "noequals" and "a=b=c" store nothing and the status
    // is still kParsed.
    EXPECT_EQ(map.Parse(c.text), ParamMap::kParsed) << c.text;
    EXPECT_EQ(map.ToString(), c.options) << c.text;
    EXPECT_FALSE(map.HasSchema());
  }
}

TEST(ParamMap, EqualOptionSetsGiveEqualTexts) {
  ParamMap first;
  ParamMap second;
  // One text separates with '#', the other with '&', and the order is reversed. Equal output shows
  // that the texts can be compared as plain strings to compare option sets.
  first.Parse("transport=udp#profile=main#events=pull#bank=2");
  second.Parse("bank=2&events=pull&profile=main&transport=udp");
  EXPECT_EQ(first.ToString(), second.ToString());
  EXPECT_EQ(first.ToString(), "#bank=2#events=pull#profile=main#transport=udp");
}

TEST(ParamMap, ChecksKeysAndValuesAgainstTheSchema) {
  // The words after the colon are the allowed values, here separated by commas. A '*' admits
  // whatever value the key is given.
  const char* schema[] = {"transport:http,udp,rtsp", "profile:*"};
  const struct {
    const char* text;
    // One status stands for the whole text, so it does not say that nothing was stored: the first
    // case reports kKeyDropped and still keeps two options.
    uint32_t status;
    const char* options;
    // A rejected value also removes an accepted one of the same key, so
    // "transport=udp#transport=tcp" ends empty. In the other order the later udp is stored but
    // hasInvalid stays true, so a map can hold good options and a recorded failure at once.
    bool hasInvalid;
  } cases[] = {
      {"Transport=UDP#profile=Main#color=red#transport", ParamMap::kKeyDropped, "#profile=main#transport=udp", false},
      {"transport=tcp", ParamMap::kValueRejected, "", true},
      {"transport=tcp#transport=udp", ParamMap::kValueRejected, "#transport=udp", true},
      {"transport=udp#transport=tcp", ParamMap::kValueRejected, "", true},
      {"transport=tcp#color=red", ParamMap::kKeyDropped, "", true},  // the last failure decides
      {"profile=anything-at-all", ParamMap::kParsed, "#profile=anything-at-all", false},
  };
  for (const auto& c : cases) {
    ParamMap map(schema, 2);
    EXPECT_TRUE(map.HasSchema());
    EXPECT_EQ(map.Parse(c.text), c.status) << c.text;
    EXPECT_EQ(map.ToString(), c.options) << c.text;
    EXPECT_EQ(map.HasInvalid(), c.hasInvalid) << c.text;
  }
}

TEST(ParamMap, ReadsSchemaEntriesTokenByToken) {
  // Separators are not merged (an empty allowed value), a lone key is ignored, a later entry replaces
  // an earlier one, and upper-case entries can never match what Parse lower-cases.
  const char* schema[] = {"mode:a||b", "solo", "speed:slow", "speed:fast", "Case:x", "level 1 2"};
  // A space separates just as ':' and '|' do: "level 1 2" is the key level with the allowed values
  // 1 and 2, which is why level=2 passes.
  const struct {
    const char* text;
    uint32_t status;
    const char* options;
  } cases[] = {
      {"mode=", ParamMap::kParsed, "#mode="},
      {"mode=b", ParamMap::kParsed, "#mode=b"},
      {"mode=c", ParamMap::kValueRejected, ""},
      {"solo=x", ParamMap::kKeyDropped, ""},
      {"speed=fast", ParamMap::kParsed, "#speed=fast"},
      {"speed=slow", ParamMap::kValueRejected, ""},
      {"case=x", ParamMap::kKeyDropped, ""},
      {"level=2", ParamMap::kParsed, "#level=2"},
  };
  for (const auto& c : cases) {
    ParamMap map(schema, std::size(schema));
    EXPECT_EQ(map.Parse(c.text), c.status) << c.text;
    EXPECT_EQ(map.ToString(), c.options) << c.text;
  }
}

TEST(ParamMap, SchemaArraysThatTakeEveryKeyOrNone) {
  // A null first entry switches the schema off although the count is 2 and a usable entry follows,
  // so color=red is stored.
  const char* nullFirst[] = {nullptr, "transport:udp"};
  ParamMap open(nullFirst, 2);
  EXPECT_FALSE(open.HasSchema());
  EXPECT_EQ(open.Parse("color=red"), ParamMap::kParsed);
  EXPECT_EQ(open.ToString(), "#color=red");

  // A null array means no schema, whatever count comes with it.
  ParamMap nullArray(nullptr, 3);
  EXPECT_FALSE(nullArray.HasSchema());

  const char* entries[] = {"transport:udp"};
  // The opposite of the two maps above: a non-null array with a count of 0 is a schema that lists
  // no key. The entry in the array is not considered, so even transport=udp is dropped.
  ParamMap closed(entries, 0);
  EXPECT_TRUE(closed.HasSchema());
  EXPECT_EQ(closed.Parse("transport=udp"), ParamMap::kKeyDropped);
  EXPECT_EQ(closed.ToString(), "");
}

TEST(ParamMap, GetAnswersFoundAbsentOrInvalid) {
  const char* schema[] = {"transport:udp,tcp", "profile:*"};
  ParamMap map(schema, 2);
  map.Parse("transport=http#profile=Main");

  // Get writes to its output only when it answers kValueFound. The seed text would be lost if an
  // absent or invalid key cleared the string.
  std::string value = "untouched";
  EXPECT_EQ(map.Get("transport", value), ParamMap::kValueInvalid);
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(map.Get("Profile", value), ParamMap::kKeyAbsent);  // stored keys are lower case
  EXPECT_EQ(map.Get("missing", value), ParamMap::kKeyAbsent);
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(map.Get("profile", value), ParamMap::kValueFound);
  EXPECT_EQ(value, "main");

  // GetValue has no status to return, so a rejected value reads as an empty string. Callers that
  // must tell it from a stored empty value, such as "mode=" gives, need Get.
  EXPECT_EQ(map.GetValue("transport"), "");
  EXPECT_EQ(map.GetValue("profile"), "main");
}

TEST(ParamMap, SecondParseForgetsTheFirst) {
  const char* schema[] = {"transport:udp"};
  ParamMap map(schema, 1);
  map.Parse("transport=tcp");
  ASSERT_TRUE(map.HasInvalid());
  // The second text never names transport. If the earlier rejection survived, Get below would
  // answer kValueInvalid instead of kKeyAbsent.
  EXPECT_EQ(map.Parse("other=1"), ParamMap::kKeyDropped);
  EXPECT_FALSE(map.HasInvalid());
  std::string value;
  EXPECT_EQ(map.Get("transport", value), ParamMap::kKeyAbsent);
}

TEST(ParamMap, SetAndEraseBypassTheSchema) {
  const char* schema[] = {"transport:udp"};
  ParamMap map(schema, 1);
  // Set keeps the case it is given, so "Bank" and "Two" come out unchanged, unlike text that went
  // through Parse. The schema lists neither this key nor the values tcp and sctp, and all are
  // taken.
  EXPECT_EQ(map.Set("Bank", "Two"), ParamMap::kKeyAdded);
  EXPECT_EQ(map.Set("transport", "tcp"), ParamMap::kKeyAdded);
  EXPECT_EQ(map.Set("transport", "sctp"), ParamMap::kValueReplaced);
  EXPECT_EQ(map.ToString(), "#Bank=Two#transport=sctp");

  EXPECT_EQ(map.Erase("Bank"), ParamMap::kKeyErased);
  EXPECT_EQ(map.Erase("Bank"), ParamMap::kNotErased);
  EXPECT_EQ(map.ToString(), "#transport=sctp");
  map.Clear();
  EXPECT_EQ(map.ToString(), "");
}

TEST(ParamMap, TextFormParsesBackToTheSameOptions) {
  const char* schema[] = {"transport:udp,tcp", "profile:*", "bank:1,2,3,4"};
  ParamMap map(schema, 3);
  // Piece by piece: bank=3 is stored; TCP is stored as tcp and then removed by the rejected sctp;
  // profile=a is stored; "profile=b=c" has two separators and is skipped; profile=Z replaces a
  // with z.
  map.Parse("bank=3#Transport=TCP#profile=a#transport=sctp#profile=b=c#profile=Z");
  const std::string text = map.ToString();
  EXPECT_EQ(text, "#bank=3#profile=z");

  ParamMap again(schema, 3);
  // The printed text holds lower-case, accepted options only, so the same schema finds nothing to
  // drop or reject. The leading '#' makes an empty piece, which is skipped.
  EXPECT_EQ(again.Parse(text), ParamMap::kParsed);
  EXPECT_EQ(again.ToString(), text);
}

}  // namespace
}  // namespace tessera::util
