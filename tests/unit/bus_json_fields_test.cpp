/*
 * Checks how fields are read out of a parsed cJSON object: by key in any letter case, and only
 * when the value has the wanted JSON type. Each test parses one small literal and puts present,
 * missing and wrongly typed keys through the optional-returning, defaulting and out-parameter
 * readers, which must agree with one another.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <memory>
#include <optional>
#include <string>

#include "bus/json_fields.h"

namespace {

// Lets unique_ptr release the whole tree through cJSON; values found inside it are borrowed and
// end with it.
struct JsonDeleter {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

Json Parse(const char *text) { return Json(cJSON_Parse(text)); }

TEST(BusJsonFields, NumbersCountOnlyAsJsonNumbersUnderAnyCaseOfTheirKey) {
    Json o = Parse(R"({"Epoint": 7, "Text": "5", "Big": 1e12, "Neg": -3.7, "Wide": 256, "Minus": -1})");
    struct Case {
        const char *key;
        std::optional<int> number;
    } cases[] = {
        {"Epoint", 7}, {"EPOINT", 7}, {"Text", std::nullopt}, {"Missing", std::nullopt},
        {"Big", 2147483647},  // held to the int range, not wrapped
        {"Neg", -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(bus_Number(o.get(), c.key), c.number);
        EXPECT_EQ(bus_NumberOr(o.get(), c.key, 99), c.number.value_or(99));
        // The 42 is a sentinel: a reader that wrote zero on failure would be caught.
        int out = 42;
        EXPECT_EQ(bus_GetNumber(o.get(), c.key, &out), c.number.has_value());
        EXPECT_EQ(out, c.number.value_or(42));  // untouched when not given
    }
    EXPECT_EQ(bus_Double(o.get(), "neg"), -3.7);
    EXPECT_EQ(bus_Double(o.get(), "Text"), std::nullopt);
    // 256 is 0x100, so its low byte is 0, and -1 gives 0xFF. The 1e12 case shows the byte is not
    // taken from the clamped int, whose low byte would be 255.
    EXPECT_EQ(bus_LowByte(o.get(), "Wide"), 0);
    EXPECT_EQ(bus_LowByte(o.get(), "Minus"), 255);
    EXPECT_EQ(bus_LowByte(o.get(), "big"), 0x00);  // 1e12 is 0xE8D4A51000
    EXPECT_EQ(bus_LowByte(o.get(), "epoint", KeyMatch::Exact), std::nullopt);
    EXPECT_EQ(bus_LowByte(o.get(), "Epoint", KeyMatch::Exact), 7);
}

TEST(BusJsonFields, TextsAreStringsOnlyAndCutToTheirBound) {
    Json o = Parse(R"({"Name": "kitchen", "Id": 12, "Empty": ""})");
    EXPECT_STREQ(bus_String(o.get(), "name"), "kitchen");
    EXPECT_EQ(bus_String(o.get(), "Id"), nullptr);
    EXPECT_EQ(bus_Text(o.get(), "Name"), "kitchen");
    EXPECT_EQ(bus_Text(o.get(), "Name", 3), "kit");
    // A bound of 0 is a real bound and gives an empty text, distinct from the nullopt of a wrong
    // type.
    EXPECT_EQ(bus_Text(o.get(), "Name", 0), "");
    EXPECT_EQ(bus_Text(o.get(), "Empty"), "");
    EXPECT_EQ(bus_Text(o.get(), "Id"), std::nullopt);
    std::string out = "kept";
    EXPECT_FALSE(bus_GetText(o.get(), "Id", &out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(bus_GetText(o.get(), "Name", &out, 4));
    EXPECT_EQ(out, "kitc");
}

TEST(BusJsonFields, ArraysAndObjectsAreFoundOnlyWithTheirType) {
    Json o = Parse(R"({"List": [1], "Data": {"a": 1}, "Text": "[]"})");
    EXPECT_NE(bus_Array(o.get(), "list"), nullptr);
    EXPECT_EQ(bus_Array(o.get(), "Data"), nullptr);
    EXPECT_EQ(bus_Array(o.get(), "Text"), nullptr);
    EXPECT_NE(bus_Object(o.get(), "DATA"), nullptr);
    EXPECT_EQ(bus_Object(o.get(), "List"), nullptr);
    // The const and non-const lookups must return the same node.
    const cJSON *constant = o.get();
    EXPECT_EQ(bus_Object(constant, "Data"), bus_Object(o.get(), "Data"));
    EXPECT_EQ(bus_Number(nullptr, "List"), std::nullopt);
}

}  // namespace
