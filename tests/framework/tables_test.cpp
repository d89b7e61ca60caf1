// Device tables as data: the rows become points and items in row order, with
// exactly the values written, and the document is the one a device building
// its tables by hand writes. Built once per profile with and without the
// points' `visible` attribute.
#include "framework/tables.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

#include "framework/oxautomation_driver.h"
#include "tests/support/host_locale.h"

namespace {

// Defaults are exactly int, double, bool or text: any other type would pick
// a value type by an accidental conversion.
static_assert(std::is_constructible_v<ItemDefault, int>);
static_assert(std::is_constructible_v<ItemDefault, double>);
static_assert(std::is_constructible_v<ItemDefault, bool>);
static_assert(std::is_constructible_v<ItemDefault, const char*>);
// float, long and unsigned each convert implicitly to int or double, so these asserts fail the
// build if ItemDefault ever accepts them instead of requiring one of the four exact types.
static_assert(!std::is_constructible_v<ItemDefault, float>);
static_assert(!std::is_constructible_v<ItemDefault, long>);
static_assert(!std::is_constructible_v<ItemDefault, unsigned>);

// clang-format off
constexpr ItemRow itemRows[] = {
    {"port", "Port", "string", "", "COM1"},
    {"baudrate", "Baudrate", "int", "", 9600},
    {"voltageTolerance", "Real voltage setting tolerance", "double", "V", 0.1},
    {"enabled", "Enabled", "bool", "", true},
    {"blank", "Blank", "string", "", ""},
};

// Only the last row gives the ninth field, false. Its caption holds <, & and >, so the comparison
// of written documents also covers those characters.
constexpr PointRow pointRows[] = {
    {"output", "Output", "bool", "on/off", "OUTPUT:STATE?", "OUTPUT:STATE", false, 1.0},
    {"realCurrent", "Real Current", "float", "A", "MEASURE:SCALAR:CURRENT:AC?", "", true, 0.0},
    {"hidden", "Hidden <&>", "float", "V", "", "SOURCE:VOLTAGE", false, 0.1, false},
};
// clang-format on

class Device : public OXAutomationDriver {
public:
    // Both devices in the document test come from this one constructor, so the id, name and
    // version they write cannot differ.
    Device() : OXAutomationDriver(0, "Tables", "1.0") {}
    // Every value or config call fails with -1. These tests only build tables and write the
    // configuration.
    int getValue(int, PointValue*, char*) override { return -1; }
    int setValue(int, PointValue*, char*) override { return -1; }
    int setConfig(const char*, char*) override { return -1; }

    using OXAutomationDriver::addConfigItem;
    using OXAutomationDriver::addConfigItems;
    using OXAutomationDriver::addPoints;
    using OXAutomationDriver::configValue;
};

// The same tables, built one call at a time.
void buildByHand(Device& device) {
    // Items and points are added in the same order as the rows, because the test compares whole
    // written documents and order would show in them.
    device.addConfigItem<std::string>("COM1").setName("port").setCaption("Port").setType("string").setUnit("");
    device.addConfigItem<int>(9600).setName("baudrate").setCaption("Baudrate").setType("int").setUnit("");
    device.addConfigItem<double>(0.1)
        .setName("voltageTolerance")
        .setCaption("Real voltage setting tolerance")
        .setType("double")
        .setUnit("V");
    device.addConfigItem<bool>(true).setName("enabled").setCaption("Enabled").setType("bool").setUnit("");
    device.addConfigItem<std::string>("").setName("blank").setCaption("Blank").setType("string").setUnit("");
    Point output;
    output.setName("output")
        .setCaption("Output")
        .setType("bool")
        .setUnit("on/off")
        .setGetCommand("OUTPUT:STATE?")
        .setSetCommand("OUTPUT:STATE");
    // Readonly and default are set outright so this point carries exactly the first row's values.
    output.readonly = false;
    output.defaultValue = 1.0;
    device.addPoint(output, true);
    Point current;
    current.setName("realCurrent").setCaption("Real Current").setType("float").setUnit("A");
    current.setGetCommand("MEASURE:SCALAR:CURRENT:AC?");
    current.defaultValue = 0.0;
    device.addPoint(current, true);
    Point hidden;
    hidden.setName("hidden").setCaption("Hidden <&>").setType("float").setUnit("V").setSetCommand("SOURCE:VOLTAGE");
    hidden.readonly = false;
    hidden.defaultValue = 0.1;
#if OXA_VISIBLE_POINTS
    // Only builds with the visible attribute hide this point. Elsewhere the row's false is neither
    // set here nor compared.
    hidden.visible = false;
#endif
    device.addPoint(hidden, true);
}

// This is the expected text of 0.1 in the document. A profile writing 17 significant digits gives
// the round-trip form; any other profile gives 0.1.
std::string tolerance() {
    return oxa::profile::doubleDigits == 17 ? "0.10000000000000001" : "0.1";
}

}  // namespace

TEST(TABLES_SUITE, PointsFollowTheRowsInOrder) {
    Device device;
    device.addPoints(pointRows);
    ASSERT_EQ(device.points.size(), 3u);
    // Ids are checked against the row position, so a point's id must equal its index from 0 in row
    // order.
    for (std::size_t i = 0; i < device.points.size(); ++i) {
        const Point& point = device.points[i];
        const PointRow& row = pointRows[i];
        // Failures in the loop are labelled with the row's name.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(point.id, static_cast<int>(i));
        EXPECT_EQ(point.name, row.name);
        EXPECT_EQ(point.caption, row.caption);
        EXPECT_EQ(point.type, row.type);
        EXPECT_EQ(point.unit, row.unit);
        EXPECT_EQ(point.getCommand, row.getCommand);
        EXPECT_EQ(point.setCommand, row.setCommand);
        EXPECT_EQ(point.readonly, row.readonly);
        EXPECT_EQ(point.defaultValue, row.defaultValue);
#if OXA_VISIBLE_POINTS
        EXPECT_EQ(point.visible, row.visible);
#endif
    }
    // Ids go on from the points already held.
    device.addPoints(pointRows, 1);
    // With three points already held, the last one added must carry id 3, so numbering continues
    // from the points present rather than restarting at 0.
    EXPECT_EQ(device.points.back().id, 3);
}

TEST(TABLES_SUITE, ItemsTakeTheTypeOfTheirDefault) {
    Device device;
    device.addConfigItems(itemRows);
    // The count of items must equal the five rows, even though the blank item's default is empty.
    ASSERT_EQ(device.items.size(), 5u);
    for (std::size_t i = 0; i < device.items.size(); ++i) {
        EXPECT_EQ(device.items[i]->name, itemRows[i].name);
        EXPECT_EQ(device.items[i]->caption, itemRows[i].caption);
        EXPECT_EQ(device.items[i]->type, itemRows[i].type);
        EXPECT_EQ(device.items[i]->unit, itemRows[i].unit);
    }
    // Each item is read back with the type of its default, which also picks the value type.
    EXPECT_EQ(device.configValue<std::string>("port").value, "COM1");
    EXPECT_EQ(device.configValue<int>("baudrate").value, 9600);
    EXPECT_EQ(device.configValue<double>("voltageTolerance").value, 0.1);
    EXPECT_EQ(device.configValue<bool>("enabled").value, true);
    EXPECT_EQ(device.configValue<std::string>("blank").value, "");
    // Values are typed: reading the int item baudrate as a double throws logic_error instead of
    // converting.
    EXPECT_THROW(device.configValue<double>("baudrate"), std::logic_error);
}

TEST(TABLES_SUITE, DocumentIsTheOneOfTablesBuiltByHand) {
    Device fromRows;
    fromRows.addConfigItems(itemRows);
    fromRows.addPoints(pointRows);
    Device byHand;
    buildByHand(byHand);
    // Both documents must be byte-identical. The search also requires the tolerance item's text in
    // the profile's digit form.
    const std::string document = fromRows.writeConfiguration();
    EXPECT_EQ(document, byHand.writeConfiguration());
    EXPECT_NE(document.find(">" + tolerance() + "</item>"), std::string::npos) << document;
}

TEST(TABLES_SUITE, DefaultsDoNotDependOnTheCLocale) {
    // The helper returns the name of the comma-decimal locale it made current, or empty when none
    // could be had. An empty name skips the test, since it could not pass honestly without one.
    const std::string locale = oxtest::useCommaDecimalLocale();
    if (locale.empty()) GTEST_SKIP() << "no comma-decimal locale is installed and none could be compiled";
    Device device;
    device.addConfigItems(itemRows);
    device.addPoints(pointRows);
    EXPECT_EQ(device.configValue<double>("voltageTolerance").value, 0.1) << locale;
    // The third point is the row with default 0.1, which must survive the comma locale unchanged.
    EXPECT_EQ(device.points[2].defaultValue, 0.1);
    Device byHand;
    buildByHand(byHand);
    // The hand-built device writes under the same locale, so equality shows that rows and hand
    // calls produce the same document under it.
    EXPECT_EQ(device.writeConfiguration(), byHand.writeConfiguration());
}
