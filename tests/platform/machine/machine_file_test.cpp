// The machine description file: what a description becomes, the defaults it
// leaves to the reader, and the refusal of descriptions that are malformed or
// cannot be true of a machine. The shipped examples must all load.
#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/machine/machine_json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using machine::DeviceKind;
using machine::Machine;

// For tests that expect success. A refusal is recorded as a failure together with the reader's
// error, but the test goes on, because gtest's fatal assertions cannot be used in a function that
// returns a value. The caller then gets whatever the reader left in the machine.
Machine Parse(const std::string& text) {
    Machine m;
    std::string error;
    EXPECT_TRUE(machine::ParseMachineDescription(text, m, error)) << error;
    return m;
}

// The counterpart of Parse: expects a refusal and returns its error text for the caller to search.
// If the description is accepted after all, the failure prints the description itself.
std::string Refusal(const std::string& text) {
    Machine m;
    std::string error;
    EXPECT_FALSE(machine::ParseMachineDescription(text, m, error)) << text;
    return error;
}

// Uses the alternative spellings side by side: numbers as decimals and as hex strings, modes as
// arrays and as objects, flags as lists of names and as a number, texture formats by name and by
// masks. The first driver has no "guid" and becomes the primary one; the second has one. Keys that
// are left out, such as the first driver's "caps2", let the same text test the defaults. The test
// below repeats these values, so change both together.
const char* const FullDescription = R"({
  "comment": "two drivers",
  "desktop": {"width": 800, "height": 600, "depth": 16},
  "os": {"major": 4, "minor": 10, "servicePack": 0},
  "drivers": [
    {
      "name": "display", "description": "Primary Display Driver",
      "caps": ["DDCAPS_3D", "DDCAPS_BLT"],
      "canRenderWindowed": false,
      "videoMemory": "0x800000",
      "modes": [[640, 480, 16], {"width": 800, "height": 600, "bitsPerPixel": 32}, [320, 200, 8]],
      "devices": [
        {"name": "T&L HAL", "description": "hardware with T&L", "kind": "tnlhal",
         "renderDepths": [16],
         "zFormats": [{"bits": 16}, {"bits": 24, "stencilBits": 8},
                      {"bits": 32, "zMask": "0xFFFFFF00", "stencilMask": "0xFF", "stencilBits": 8}],
         "textureFormats": ["R5G6B5", {"bits": 16, "r": "0x7C00", "g": "0x03E0", "b": "0x001F", "a": "0x8000"}]},
        {"name": "Reference", "description": "reference rasteriser", "kind": "reference",
         "rasterThreads": 1}
      ]
    },
    {
      "guid": "{12345678-9ABC-DEF0-1122-334455667788}",
      "name": "accel", "description": "3D accelerator",
      "caps2": 0, "flipNoVsync": true,
      "zBufferMemory": 1048576, "failCreate": true,
      "modes": [], "devices": []
    }
  ],
  "messageBoxAnswers": ["cancel", "ok"],
  "faults": [
    {"operation": "CreateSurface:zbuffer", "result": "DDERR_OUTOFVIDEOMEMORY"},
    {"operation": "IsLost:primary", "call": 3, "result": "DDERR_SURFACELOST"},
    {"operation": "SetViewport", "call": "every", "result": -2147467259},
    {"operation": "Flip", "result": "0x88760082"}
  ]
})";

// Follows the order of the text above. The size of each list is asserted before the list is
// indexed, so a list that comes out too short ends the test instead of being read past its end.
TEST(MachineFile, ReadsEveryPartOfADescription) {
    Machine m = Parse(FullDescription);
    EXPECT_EQ(m.desktopWidth, 800u);
    EXPECT_EQ(m.desktopHeight, 600u);
    EXPECT_EQ(m.desktopDepth, 16u);
    EXPECT_EQ(m.osMajor, 4u);
    EXPECT_EQ(m.osMinor, 10u);
    EXPECT_EQ(m.servicePack, 0u);
    ASSERT_EQ(m.drivers.size(), 2u);

    const machine::DriverDesc& primary = m.drivers[0];
    EXPECT_TRUE(primary.primary);
    EXPECT_EQ(primary.name, "display");
    EXPECT_EQ(primary.description, "Primary Display Driver");
    // The names in the list are combined with OR, and the equality shows that the reader adds no
    // flag of its own.
    EXPECT_EQ(primary.caps, DDCAPS_3D | DDCAPS_BLT);
    // The default caps2 without the window flag.
    EXPECT_EQ(primary.caps2 & DDCAPS2_CANRENDERWINDOWED, 0u);
    // Setting "canRenderWindowed" to false takes one bit out of the default and leaves the other
    // default flag alone.
    EXPECT_NE(primary.caps2 & DDCAPS2_FLIPNOVSYNC, 0u);
    EXPECT_EQ(primary.videoMemory, 0x800000u);
    // No "zBufferMemory" was given for this driver, so its Z-buffers get no pool of their own; the
    // second driver shows the other case.
    EXPECT_FALSE(primary.separateZPool);
    EXPECT_FALSE(primary.failCreate);
    ASSERT_EQ(primary.modes.size(), 3u);
    EXPECT_EQ(primary.modes[1].width, 800u);
    // This mode was written as an object and its neighbours as arrays; both forms end up in the
    // same list, in the order of the text.
    EXPECT_EQ(primary.modes[1].bitsPerPixel, 32u);
    EXPECT_EQ(primary.modes[2].bitsPerPixel, 8u);

    ASSERT_EQ(primary.devices.size(), 2u);
    const machine::DeviceDesc& tnl = primary.devices[0];
    EXPECT_EQ(tnl.kind, DeviceKind::TnLHAL);
    EXPECT_EQ(tnl.rasteriser, machine::Rasteriser::Fast);
    EXPECT_EQ(tnl.rasterThreads, 0u); // the default
    EXPECT_EQ(tnl.renderDepths, DDBD_16);
    // The description gives no "devCaps" for this device, so the flag comes from the kind "tnlhal"
    // alone.
    EXPECT_NE(tnl.devCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
    ASSERT_EQ(tnl.zFormats.size(), 3u);
    EXPECT_EQ(tnl.zFormats[0].flags, DDPF_ZBUFFER);
    // No mask was given, so it is derived from the depth: 16 bits make 0xFFFF.
    EXPECT_EQ(tnl.zFormats[0].zMask, 0xFFFFu);
    EXPECT_EQ(tnl.zFormats[1].flags, DDPF_ZBUFFER | DDPF_STENCILBUFFER);
    // With 24 depth bits and 8 stencil bits, the derived masks put the stencil in the low byte and
    // the depth above it: 24 ones shifted left by 8 give 0xFFFFFF00.
    EXPECT_EQ(tnl.zFormats[1].zMask, 0xFFFFFF00u);
    EXPECT_EQ(tnl.zFormats[1].stencilMask, 0xFFu);
    // The depths of the stored pixels: both stencil formats are 32-bit words.
    EXPECT_EQ(tnl.zFormats[1].zBufferBits, 32u);
    // Collected from the stored sizes of the three formats, 16, 32 and 32. DDBD_24 is therefore
    // missing although the second format asks for 24 depth bits.
    EXPECT_EQ(tnl.zDepths, DDBD_16 | DDBD_32);
    ASSERT_EQ(tnl.textureFormats.size(), 2u);
    // The name R5G6B5 is turned into masks; red takes the top five of 16 bits, which is 0xF800.
    EXPECT_EQ(tnl.textureFormats[0].rMask, 0xF800u);
    EXPECT_EQ(tnl.textureFormats[0].flags, DDPF_RGB);
    // The "a" mask is what adds DDPF_ALPHAPIXELS. The format before it has no such mask and must
    // have DDPF_RGB alone.
    EXPECT_EQ(tnl.textureFormats[1].flags, DDPF_RGB | DDPF_ALPHAPIXELS);
    EXPECT_EQ(tnl.textureFormats[1].aMask, 0x8000u);

    const machine::DeviceDesc& reference = primary.devices[1];
    EXPECT_EQ(reference.kind, DeviceKind::Reference);
    EXPECT_EQ(reference.rasteriser, machine::Rasteriser::Reference);
    EXPECT_EQ(reference.rasterThreads, 1u);
    EXPECT_EQ(reference.devCaps & D3DDEVCAPS_HWRASTERIZATION, 0u);
    // The reference device gives neither render depths nor formats, so this line and the next two
    // check the defaults.
    EXPECT_EQ(reference.renderDepths, DDBD_16 | DDBD_24 | DDBD_32);
    EXPECT_EQ(reference.zFormats.size(), 3u);
    EXPECT_EQ(reference.textureFormats.size(), 6u);

    const machine::DriverDesc& secondary = m.drivers[1];
    EXPECT_FALSE(secondary.primary);
    EXPECT_EQ(secondary.guid.Data1, 0x12345678u);
    EXPECT_EQ(secondary.guid.Data2, 0x9ABCu);
    EXPECT_EQ(secondary.guid.Data3, 0xDEF0u);
    // The last two groups of the text, 1122 and 334455667788, fill the eight bytes of Data4 in the
    // order they are written, whereas the first three groups are read as whole numbers.
    EXPECT_EQ(secondary.guid.Data4[0], 0x11u);
    EXPECT_EQ(secondary.guid.Data4[7], 0x88u);
    // The given 0 replaces the default flags, and "flipNoVsync" then sets its own bit. The exact
    // comparison shows that the window flag of the default does not come back.
    EXPECT_EQ(secondary.caps2, DDCAPS2_FLIPNOVSYNC);
    // No "videoMemory" was given here, so this is the default of 64 MiB.
    EXPECT_EQ(secondary.videoMemory, 64u * 1024u * 1024u);
    // Giving "zBufferMemory" is enough to split off a separate pool, here of 1 MiB.
    EXPECT_TRUE(secondary.separateZPool);
    EXPECT_EQ(secondary.zPoolMemory, 1048576u);
    EXPECT_TRUE(secondary.failCreate);

    // The order must be kept as well as the words, so the whole lists are compared.
    EXPECT_EQ(m.msgboxAnswers, (std::vector<std::string>{"cancel", "ok"}));
    ASSERT_EQ(m.faults.size(), 4u);
    EXPECT_EQ(m.faults[0].operation, "CreateSurface:zbuffer");
    // A fault without "call" is stored with 0, just as the third fault with "every" is. The number
    // 0 can stand for this because a description may not write it: calls count from 1, and the
    // case fault_call below checks that.
    EXPECT_EQ(m.faults[0].call, 0);
    EXPECT_EQ(m.faults[0].result, DDERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(m.faults[1].call, 3);
    EXPECT_EQ(m.faults[1].result, DDERR_SURFACELOST);
    EXPECT_EQ(m.faults[2].call, 0);
    // The description gives -2147467259, which is 0x80004005 read as a signed 32-bit number.
    EXPECT_EQ(m.faults[2].result, E_FAIL);
    // The hex string 0x88760082 is larger than the greatest signed 32-bit value, yet it must be
    // accepted and keep its bit pattern as a negative result code.
    EXPECT_EQ(m.faults[3].result, DDERR_INVALIDOBJECT);
}

// One driver and one device with little more than their names, a mode and a kind. What is checked
// here is what users get when they leave a key out, so a changed default has to be changed here
// too.
TEST(MachineFile, ANearlyEmptyDescriptionTakesTheDefaults) {
    Machine m = Parse(R"({"drivers": [{"name": "d", "description": "D", "modes": [[640, 480, 16]],
                          "devices": [{"name": "HAL", "description": "h", "kind": "hal"}]}]})");
    EXPECT_EQ(m.desktopWidth, 1024u);
    EXPECT_EQ(m.desktopHeight, 768u);
    EXPECT_EQ(m.desktopDepth, 32u);
    const machine::DriverDesc& d = m.drivers[0];
    EXPECT_TRUE(d.primary);
    // Comparing the masked value with both flags demands that both are set; a test for nonzero
    // would pass with only one of them.
    EXPECT_EQ(d.caps2 & (DDCAPS2_CANRENDERWINDOWED | DDCAPS2_FLIPNOVSYNC),
              DDCAPS2_CANRENDERWINDOWED | DDCAPS2_FLIPNOVSYNC);
    EXPECT_EQ(d.videoMemory, 64u * 1024u * 1024u);
    const machine::DeviceDesc& hal = d.devices[0];
    EXPECT_NE(hal.devCaps & D3DDEVCAPS_HWRASTERIZATION, 0u);
    // This separates "hal" from "tnlhal": both rasterise in hardware, but only the latter also
    // transforms and lights there.
    EXPECT_EQ(hal.devCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
    ASSERT_EQ(hal.zFormats.size(), 3u);
    // Without a stencil, 24 depth bits are stored in a 24-bit pixel that the mask fills
    // completely. The 24-bit format in the previous test takes 32 bits because of its 8 stencil
    // bits.
    EXPECT_EQ(hal.zFormats[1].zBufferBits, 24u);
    EXPECT_EQ(hal.zFormats[1].zMask, 0x00FFFFFFu);
    EXPECT_EQ(hal.zFormats[2].stencilBits, 8u);
    EXPECT_TRUE(m.faults.empty());
    EXPECT_TRUE(m.msgboxAnswers.empty());
}

// Each refused description names the place and the problem.
struct RefusedCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and no
    // two cases may share it.
    const char* name;
    std::string text;
    // Where the error must point: a path into the description with array positions counted from 0,
    // or a line number for a syntax error. It is searched for as a substring, so the end of a path
    // is enough.
    const char* place;
    const char* problem;
};

// Wraps the given keys in a description with one driver that is valid apart from them. The text
// must supply "modes" and "devices" itself and must not begin with a comma. Without a "guid" the
// driver is the primary one, and its path is /drivers/0.
std::string Driver(const std::string& inner) {
    return R"({"drivers": [{"name": "d", "description": "D", )" + inner + "}]}";
}
// The same for a device, whose path is /drivers/0/devices/0. The text has to supply "kind", since
// only the name and description are filled in.
std::string WithDevice(const std::string& inner) {
    return Driver(R"("modes": [[640, 480, 16]], "devices": [{"name": "x", "description": "x", )" +
                  inner + "}]");
}
// The two lists that Driver leaves to its caller, valid and as short as possible. Cases add their
// own key after it, beginning with a comma. It is a std::string so that a literal can be appended
// with a plus sign.
const std::string Modes = R"("modes": [[640, 480, 16]], "devices": [])";

class MachineFileRefusal : public testing::TestWithParam<RefusedCase> {};

// The place and the problem are looked for separately, so the wording between them can change
// without breaking the cases.
TEST_P(MachineFileRefusal, NamesThePlaceAndTheProblem) {
    const RefusedCase& c = GetParam();
    std::string error = Refusal(c.text);
    EXPECT_NE(error.find(c.place), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
}

// How some values break their rule: 0x1FFFF has 17 bits for a depth of 16, while 0xFF0000 has only
// 8 but lies outside a 16-bit pixel. 0xFFFFFF meets the derived stencil mask 0xFF in the low byte,
// and the masks 0xF800 and 0x0FE0 share the bit 0x0800. 4294967296 is one more than 32 bits can
// hold. The two equal GUIDs differ in braces and letter case, so they have to be compared by
// value. The function at the end names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineFileRefusal,
    testing::Values(
        RefusedCase{"syntax", "{\n  \"drivers\": [\n  }\n", "line 3", "syntax error"},
        RefusedCase{"not_an_object", "[]", "at the top level", "expected an object"},
        RefusedCase{"no_drivers", "{}", "at the top level", "missing key \"drivers\""},
        RefusedCase{"unknown_top_key", R"({"drivers": [], "desktp": {}})", "at /desktp",
                    "unknown key \"desktp\""},
        RefusedCase{"unknown_driver_key", Driver(Modes + R"(, "vram": 5)"), "at /drivers/0/vram",
                    "unknown key"},
        RefusedCase{"duplicate_key", R"({"drivers": [], "desktop": {"width": 640, "width": 800}})",
                    "at /desktop/width", "given twice"},
        RefusedCase{"zero_width_mode",
                    Driver(R"("modes": [[640, 480, 16], [0, 480, 16]], "devices": [])"),
                    "at /drivers/0/modes/1", "a display mode of 0 pixels"},
        RefusedCase{"mode_depth", Driver(R"("modes": [[640, 480, 12]], "devices": [])"),
                    "at /drivers/0/modes/0", "12 bits per pixel"},
        RefusedCase{"short_mode", Driver(R"("modes": [[640, 480]], "devices": [])"),
                    "at /drivers/0/modes/0", "[width, height, bitsPerPixel]"},
        RefusedCase{"z_mask_wider",
                    WithDevice(R"("kind": "hal", "zFormats": [{"bits": 16, "zMask": "0x1FFFF"}])"),
                    "at /drivers/0/devices/0/zFormats/0/zMask", "wider than the depth of 16 bits"},
        RefusedCase{"z_mask_outside_pixel",
                    WithDevice(R"("kind": "hal", "zFormats": [{"bits": 16, "zMask": "0xFF0000"}])"),
                    "at /drivers/0/devices/0/zFormats/0/zMask", "16-bit pixel"},
        RefusedCase{
            "stencil_count",
            WithDevice(
                R"("kind": "hal", "zFormats": [{"bits": 24, "stencilBits": 4, "stencilMask": "0xFF"}])"),
            "zFormats/0/stencilMask", "not the 4 stencil bits"},
        RefusedCase{
            "masks_overlap",
            WithDevice(
                R"("kind": "hal", "zFormats": [{"bits": 24, "stencilBits": 8, "zMask": "0xFFFFFF"}])"),
            "at /drivers/0/devices/0/zFormats/0", "overlap"},
        RefusedCase{"z_depth", WithDevice(R"("kind": "hal", "zFormats": [{"bits": 8}])"),
                    "zFormats/0/bits", "a Z-buffer depth of 8 bits"},
        RefusedCase{"unknown_kind", WithDevice(R"("kind": "mmx")"), "at /drivers/0/devices/0/kind",
                    "unknown device kind \"mmx\""},
        RefusedCase{"unknown_rasteriser", WithDevice(R"("kind": "hal", "rasteriser": "slow")"),
                    "devices/0/rasteriser", "unknown rasteriser"},
        RefusedCase{"raster_threads", WithDevice(R"("kind": "hal", "rasterThreads": 3)"),
                    "devices/0/rasterThreads", "1 or 2 threads, not 3"},
        RefusedCase{"raster_threads_none", WithDevice(R"("kind": "hal", "rasterThreads": 0)"),
                    "devices/0/rasterThreads", "1 or 2 threads, not 0"},
        RefusedCase{"render_depth", WithDevice(R"("kind": "hal", "renderDepths": [16, 15])"),
                    "devices/0/renderDepths/1", "a depth of 15 bits"},
        RefusedCase{"unknown_texture", WithDevice(R"("kind": "hal", "textureFormats": ["R5G5B5"])"),
                    "textureFormats/0", "unknown texture format \"R5G5B5\""},
        RefusedCase{
            "texture_masks",
            WithDevice(
                R"("kind": "hal", "textureFormats": [{"bits": 16, "r": "0xF800", "g": "0x0FE0", "b": "0x1F"}])"),
            "textureFormats/0", "the masks r and g overlap"},
        RefusedCase{"unknown_dev_cap",
                    WithDevice(R"("kind": "hal", "devCaps": ["D3DDEVCAPS_FAST"])"), "devCaps/0",
                    "unknown flag \"D3DDEVCAPS_FAST\""},
        RefusedCase{"missing_name",
                    R"({"drivers": [{"description": "D", "modes": [], "devices": []}]})",
                    "at /drivers/0", "missing key \"name\""},
        RefusedCase{"negative", Driver(Modes + R"(, "videoMemory": -1)"), "drivers/0/videoMemory",
                    "unsigned"},
        RefusedCase{"too_big", Driver(Modes + R"(, "videoMemory": 4294967296)"),
                    "drivers/0/videoMemory", "does not fit in 32 bits"},
        RefusedCase{"bad_hex", Driver(Modes + R"(, "videoMemory": "0x12G")"),
                    "drivers/0/videoMemory", "expected a number"},
        RefusedCase{"fraction", Driver(Modes + R"(, "videoMemory": 1.5)"), "drivers/0/videoMemory",
                    "fractional"},
        RefusedCase{"bool_type", Driver(Modes + R"(, "failCreate": 1)"), "drivers/0/failCreate",
                    "expected true or false"},
        RefusedCase{"bad_guid", Driver(Modes + R"(, "guid": "{1234}")"), "drivers/0/guid",
                    "not a GUID"},
        RefusedCase{
            "primary_with_guid",
            Driver(Modes +
                   R"(, "primary": true, "guid": "{12345678-9ABC-DEF0-1122-334455667788}")"),
            "drivers/0/guid", "without a GUID"},
        RefusedCase{"secondary_without_guid", Driver(Modes + R"(, "primary": false)"),
                    "at /drivers/0", "needs a \"guid\""},
        RefusedCase{"zero_guid",
                    Driver(Modes + R"(, "guid": "00000000-0000-0000-0000-000000000000")"),
                    "drivers/0/guid", "all-zero GUID"},
        RefusedCase{"two_primaries",
                    R"({"drivers": [{"name": "a", "description": "A", "modes": [], "devices": []},
                                    {"name": "b", "description": "B", "modes": [], "devices": []}]})",
                    "at /drivers/1", "a second primary display driver"},
        RefusedCase{
            "same_guid",
            R"({"drivers": [{"guid": "{12345678-9ABC-DEF0-1122-334455667788}", "name": "a", "description": "A", "modes": [], "devices": []},
                                    {"guid": "12345678-9abc-def0-1122-334455667788", "name": "b", "description": "B", "modes": [], "devices": []}]})",
            "at /drivers/1/guid", "the same GUID as driver 0"},
        RefusedCase{"desktop_zero", R"({"desktop": {"width": 0}, "drivers": []})", "at /desktop",
                    "a desktop of 0 pixels"},
        RefusedCase{"desktop_depth", R"({"desktop": {"depth": 4}, "drivers": []})",
                    "at /desktop/depth", "a desktop depth of 4 bits"},
        RefusedCase{"answer", R"({"drivers": [], "messageBoxAnswers": ["maybe"]})",
                    "at /messageBoxAnswers/0", "unknown message-box answer \"maybe\""},
        RefusedCase{
            "fault_operation",
            R"({"drivers": [], "faults": [{"operation": "CreateSurface:window", "result": 1}]})",
            "at /faults/0/operation", "unknown operation"},
        RefusedCase{"fault_call",
                    R"({"drivers": [], "faults": [{"operation": "Flip", "call": 0, "result": 1}]})",
                    "at /faults/0/call", "counts from 1"},
        RefusedCase{
            "fault_call_text",
            R"({"drivers": [], "faults": [{"operation": "Flip", "call": "once", "result": 1}]})",
            "at /faults/0/call", "\"every\""},
        RefusedCase{"fault_result",
                    R"({"drivers": [], "faults": [{"operation": "Flip", "result": "DDERR_NOPE"}]})",
                    "at /faults/0/result", "unknown result code \"DDERR_NOPE\""},
        RefusedCase{"fault_missing_result", R"({"drivers": [], "faults": [{"operation": "Flip"}]})",
                    "at /faults/0", "missing key \"result\""},
        RefusedCase{"comment_type", R"({"drivers": [], "comment": 3})", "at /comment",
                    "a comment must be a string"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Hostile descriptions: each is refused with one short printable line, in time
// linear in its size, however deep, long or strange it is.
struct HostileCase {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    std::string (*text)(); // made when the case runs: some are megabytes long
    // There is no place to go with it, unlike in RefusedCase: these cases check the reason and the
    // form of the message.
    const char* problem;
};

// `depth` arrays around a 1, as the value of a driver's flag field.
std::string NestedFlags(const char* field, size_t depth) {
    // With the field "caps" and a depth of 2 this gives "caps": [[1]].
    return std::string("\"") + field + "\": " + std::string(depth, '[') + "1" +
           std::string(depth, ']');
}

// `depth` objects around an object that gives a key twice.
std::string NestedDuplicate(size_t depth) {
    // With a depth of 1 this gives {"drivers": [], "x": {"k": {"a": 1, "a": 2}}}. The top object
    // and the innermost one count too, so the text nests depth + 2 levels: 60 stays within the
    // limit of 64 and reaches the duplicate key, while 1,000,000 must be stopped by the limit
    // first.
    std::string text = R"({"drivers": [], "x": )";
    for (size_t i = 0; i < depth; ++i)
        text += R"({"k": )";
    text += R"({"a": 1, "a": 2})";
    // Closes the objects opened in the loop; the innermost object closes itself, and the top one
    // is closed on the next line.
    text += std::string(depth, '}');
    return text + "}";
}

// The bytes are taken as unsigned because a signed char would make those from 0x80 up negative,
// and the first comparison would then reject every UTF-8 letter. A line feed is below 0x20, so
// passing also means that the text is a single line. An empty text passes, so callers check
// separately that there is a message.
bool OnePrintableLine(const std::string& error) {
    for (unsigned char c : error)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

class MachineFileHostile : public testing::TestWithParam<HostileCase> {};

// The inputs reach megabytes, so a fixed bound on the message shows that quoted names and paths
// are shortened. Failure output is cut to 2000 characters, because a message that breaks the bound
// may itself be huge.
TEST_P(MachineFileHostile, IsRefusedInOneShortPrintableLine) {
    const HostileCase& c = GetParam();
    std::string error = Refusal(c.text());
    EXPECT_NE(error.find(c.problem), std::string::npos) << error.substr(0, 2000);
    EXPECT_LE(error.size(), 1100u) << error.substr(0, 2000);
    EXPECT_TRUE(OnePrintableLine(error)) << error.substr(0, 2000);
}

// 1,048,576 letters. Each call gives the same text, which is what the duplicate key case needs.
std::string MegabyteKey() {
    return std::string(1 << 20, 'k');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineFileHostile,
    testing::Values(
        // Flag arrays may nest, and their reader recurses: 50,000 levels overflowed
        // the stack.
        HostileCase{"deep_caps", [] { return Driver(Modes + ", " + NestedFlags("caps", 50000)); },
                    "nested deeper than 64 levels"},
        HostileCase{"deep_caps2", [] { return Driver(Modes + ", " + NestedFlags("caps2", 50000)); },
                    "nested deeper than 64 levels"},
        HostileCase{"deep_dev_caps",
                    [] { return WithDevice(R"("kind": "hal", )" + NestedFlags("devCaps", 50000)); },
                    "nested deeper than 64 levels"},
        HostileCase{"deep_comment_arrays",
                    [] {
                        return R"({"drivers": [], "comment": )" + std::string(100000, '[') +
                               std::string(100000, ']') + "}";
                    },
                    "nested deeper than 64 levels"},
        // Duplicate keys were found by rebuilding the path at every level, in
        // time quadratic in the depth, and the path of a million levels was
        // the error line.
        HostileCase{"duplicate_key_deep_inside", [] { return NestedDuplicate(1000000); },
                    "nested deeper than 64 levels"},
        HostileCase{"duplicate_key_at_the_limit", [] { return NestedDuplicate(60); },
                    "is given twice"},
        HostileCase{"duplicate_long_key",
                    [] {
                        return R"({"drivers": [], ")" + MegabyteKey() + R"(": 1, ")" +
                               MegabyteKey() + R"(": 2})";
                    },
                    "is given twice"},
        HostileCase{"unknown_long_key",
                    [] { return R"({"drivers": [], ")" + MegabyteKey() + R"(": 1})"; },
                    "unknown key \"kkkk"},
        HostileCase{"long_kind", [] { return WithDevice(R"("kind": ")" + MegabyteKey() + R"(")"); },
                    "unknown device kind"},
        HostileCase{"unterminated_long_string",
                    [] { return R"({"drivers": [], "comment": ")" + MegabyteKey(); },
                    "syntax error"},
        // The JSON reader stops at a NUL byte; what follows was ignored.
        HostileCase{"nul_then_garbage",
                    [] { return std::string(R"({"drivers": []})") + '\0' + "garbage"; },
                    "at line 1, column 16: a NUL byte"},
        HostileCase{"trailing_object",
                    [] { return std::string(R"({"drivers": []} {"drivers": []})"); },
                    "end of input"},
        // Control characters in a value were copied into the error line: a
        // line break and a live terminal escape.
        HostileCase{"escape_in_kind",
                    [] { return WithDevice(R"("kind": "rgb\n\u001b]0;pwned\u0007")"); },
                    R"(unknown device kind "rgb\u000A\u001B]0;pwned\u0007")"},
        HostileCase{"c1_control_in_key",
                    [] { return std::string(R"({"drivers": [], "a\u009b31m": 1})"); },
                    R"(unknown key "a\u009B31m")"},
        HostileCase{
            "delete_in_answer",
            [] { return std::string(R"({"drivers": [], "messageBoxAnswers": ["o\u007fk"]})"); },
            R"("o\u007Fk")"},
        HostileCase{"bad_utf8_in_syntax_error",
                    [] { return std::string("{\"drivers\": [] \xC3\x28}"); }, "\\xC3"}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST(MachineFile, NestingUpToSixtyFourLevelsIsRead) {
    // Top object, drivers array, driver object: 61 arrays of flags make 64.
    Machine m = Parse(Driver(Modes + ", " + NestedFlags("caps", 61)));
    // The single 1 inside all the arrays still arrives as the flag value, so nesting does not
    // change what the flags mean.
    EXPECT_EQ(m.drivers[0].caps, 1u);
    // One array more makes 65 levels. The returned text is not needed, since Refusal itself fails
    // the test if the description is accepted.
    Refusal(Driver(Modes + ", " + NestedFlags("caps", 62)));
}

TEST(MachineFile, ReadableTextFromTheFileIsShownAsItIs) {
    // Printable UTF-8 is kept; only control characters are escaped.
    std::string error = Refusal(WithDevice(R"("kind": "Grafik-Beschleuniger für 3D")"));
    // The quotes are part of the search, so the name must appear whole, with nothing escaped or
    // cut off.
    EXPECT_NE(error.find("\"Grafik-Beschleuniger für 3D\""), std::string::npos) << error;
}

class MachineFileOnDisk : public testing::Test {
  protected:
    // Gives each test an empty directory to write in. The process id in its name keeps test
    // programs that run at the same time out of each other's files; within one program the tests
    // run one after another.
    void SetUp() override {
        directory_ = std::filesystem::temp_directory_path() /
                     ("machine_file_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory_);
    }
    // Runs after a failed assertion too, so no files stay behind.
    void TearDown() override { std::filesystem::remove_all(directory_); }

    // The stream is a temporary that is destroyed at the end of its statement, so the file is
    // flushed and closed before the path is returned and can be loaded at once.
    std::string Write(const std::string& name, const std::string& text) {
        std::filesystem::path path = directory_ / name;
        std::ofstream(path) << text;
        return path.string();
    }

    std::filesystem::path directory_;
};

TEST_F(MachineFileOnDisk, AFileThatLoadsRemembersWhereItCameFrom) {
    // The key "drivers" is required, but its list may be empty, which makes this the shortest
    // valid description.
    std::string path = Write("ok.json", R"({"drivers": []})");
    Machine m;
    std::string error;
    ASSERT_TRUE(machine::LoadMachineFile(path, m, error)) << error;
    // The path must come back exactly as it was passed in.
    EXPECT_EQ(m.source, path);
    EXPECT_TRUE(m.drivers.empty());
}

TEST_F(MachineFileOnDisk, ErrorsNameTheFile) {
    Machine m;
    std::string error;
    // Nothing creates this file, so the load has to fail before any parsing.
    std::string missing = (directory_ / "missing.json").string();
    EXPECT_FALSE(machine::LoadMachineFile(missing, m, error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;

    // Here the file can be read but its contents are wrong, so the message must give both the file
    // and the place inside it.
    std::string bad = Write("bad.json", R"({"drivers": [{"name": 1}]})");
    EXPECT_FALSE(machine::LoadMachineFile(bad, m, error));
    EXPECT_NE(error.find(bad), std::string::npos) << error;
    EXPECT_NE(error.find("/drivers/0/name"), std::string::npos) << error;
}

// What the reader is given must be a regular file of at most 16 MiB: a device
// such as /dev/zero was read until memory ran out, and a directory gave a
// misleading syntax error.
TEST_F(MachineFileOnDisk, OnlyARegularFileOfAtMostSixteenMebibytesIsRead) {
    struct Case {
        std::string path;
        const char* problem;
    };
    std::string fifo = (directory_ / "pipe.json").string();
    // Asserted, because without the pipe the case below would only test a missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string big = Write("big.json", "");
    // Extends the empty file to one byte over the limit without building 16 MiB of text in memory.
    std::filesystem::resize_file(big, machine::MaxDescriptionBytes + 1);
    const Case cases[] = {
        {"/dev/zero", "is not a regular file"},
        {fifo, "is not a regular file"}, // and opening it does not wait for a writer
        {directory_.string(), "is a directory"},
        {big, "bytes long; a description is at most 16777216 bytes (16 MiB)"},
    };
    for (const Case& c : cases) {
        Machine m;
        std::string error;
        EXPECT_FALSE(machine::LoadMachineFile(c.path, m, error)) << c.path;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    }

    // Exactly at the limit is still read.
    std::string description = R"({"drivers": []})";
    // JSON allows white space after the value, so 16,777,201 spaces bring the 15 characters to
    // exactly 16,777,216 bytes and leave the meaning as it was. Together with the file one byte
    // longer, this pins down the limit from both sides.
    std::string padded =
        Write("padded.json",
              description + std::string(machine::MaxDescriptionBytes - description.size(), ' '));
    Machine m;
    std::string error;
    EXPECT_TRUE(machine::LoadMachineFile(padded, m, error)) << error;
}

TEST_F(MachineFileOnDisk, AFileNameIsShownInOnePrintableLine) {
    // POSIX allows line breaks and escape characters in file names. The lone brace is a syntax
    // error, which makes the reader produce a message containing the name.
    std::string name = Write("line\nbreak\x1b[2J.json", "{");
    Machine m;
    std::string error;
    EXPECT_FALSE(machine::LoadMachineFile(name, m, error));
    EXPECT_TRUE(OnePrintableLine(error)) << error;
    EXPECT_NE(error.find("line\\u000Abreak\\u001B[2J.json"), std::string::npos) << error;
}

TEST_F(MachineFileOnDisk, DeepNestingStopsTheProgramWithStatus2) {
    std::string deep = Write("deep.json", Driver(Modes + ", " + NestedFlags("caps", 50000)));
    // The function ends the process, so gtest runs it in a child process and checks the exit
    // status and what was written to standard error. The last argument is a regular expression,
    // hence the escaped dot; the repeated /0 is the path down through the nested arrays.
    EXPECT_EXIT(
        machine::LoadMachineFileOrExit(deep.c_str()), testing::ExitedWithCode(2),
        "deep\\.json.*at /drivers/0/caps(/0)+: objects and arrays nested deeper than 64 levels");
}

// The same way out for a description that is well formed but cannot be true, so a syntax error or
// excessive depth is not the only thing that stops the program.
TEST_F(MachineFileOnDisk, AFileThatIsRefusedStopsTheProgramWithStatus2) {
    std::string bad = Write("zero.json", Driver(R"("modes": [[0, 0, 16]], "devices": [])"));
    EXPECT_EXIT(machine::LoadMachineFileOrExit(bad.c_str()), testing::ExitedWithCode(2),
                "zero\\.json.*at /drivers/0/modes/0: a display mode of 0 pixels");
}

TEST(MachineFileExamples, EveryShippedExampleLoads) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VELDRANE_MACHINES_DIR)) {
        if (entry.path().extension() != ".json")
            continue;
        // Counted before loading, so an example that fails is reported as a load error and not
        // also as a missing file.
        ++count;
        Machine m;
        std::string error;
        EXPECT_TRUE(machine::LoadMachineFile(entry.path().string(), m, error)) << error;
    }
    // Without a lower bound the test would pass on a directory with no examples in it.
    EXPECT_GE(count, 6);
}

// Every input the fuzzer kept (fuzz/fuzz_machine.cpp): inputs that reached new
// code, hostile seeds (deep nesting, megabyte keys, NUL bytes, escapes) and the
// inputs it reported. Each is read or refused with one short printable line;
// under the sanitizer build this repeats the fuzzer's memory checks.
TEST(MachineFileCorpus, EveryInputIsReadOrRefusedInOneLine) {
    size_t files = 0, read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VELDRANE_MACHINE_CORPUS_DIR)) {
        if (!entry.is_regular_file())
            continue;
        // Opened in binary mode so that the reader gets the bytes just as they were saved.
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Adds the file's name to any failure in this round of the loop, since the messages from
        // the reader do not contain it here.
        SCOPED_TRACE(entry.path().filename().string());
        Machine m;
        std::string error;
        // Either result is fine for an input; only a refusal has further rules to meet, and these
        // are the ones the hostile cases are held to, plus that the message is not empty.
        if (machine::ParseMachineDescription(text, m, error)) {
            ++read;
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_LE(error.size(), 1100u);
            EXPECT_TRUE(OnePrintableLine(error)) << error;
        }
        ++files;
    }
    EXPECT_GE(files, 100u);
    // At least one input must be accepted; otherwise a reader that refused everything would pass.
    EXPECT_GT(read, 0u);
}

} // namespace
