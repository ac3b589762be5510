// The built-in machine and its description in machines/builtin.json: the
// program takes the same inventory from both, with the same Z-buffer depths,
// and makes the same memory decisions. A Z-buffer depth that meant the Z part
// in one and the whole stored pixel in the other would show here.
#include "platform/machine/machine_json.h"
#include "tests/display/display_fixture.h"

namespace {

using namespace dtest;

class BuiltInTwin : public DisplayTest {
  protected:
    // The inventory of a machine, as start-up takes it.
    DirectDrawConfig InventoryOf(const machine::Machine& m) {
        Use(m);
        TakeInventory();
        DirectDrawConfig taken = Config;
        DestroyWindow(Shell.Window);
        Shell.Window = nullptr;
        return taken;
    }

    // Every window and full-screen memory decision over the driver's modes, Z
    // formats and bufferings, as one string to compare.
    static std::string MemoryDecisions(const DirectDrawConfig& config, int driver) {
        std::string out;
        const DriverInfo& info = config.Drivers[driver];
        for (int device = 0; device < config.DeviceCount[driver]; ++device) {
            const DeviceInfo& d = config.Devices[driver][device];
            for (int z = 0; z < d.ZBufferFormatCount; ++z) {
                const unsigned depth = d.ZBufferFormats[z].dwZBufferBitDepth;
                for (int m = 0; m < config.ModeCount[driver]; ++m) {
                    const DisplayModeInfo& mode = config.Modes[driver][m];
                    out += std::to_string(
                        D3DFECheckWindowMemory(driver, mode.Width, mode.Height, 1, depth));
                    for (unsigned buffers = 1; buffers <= 3; ++buffers)
                        out += std::to_string(D3DFECheckFullScreenMemory(
                            driver, mode.Width, mode.Height, mode.BitsPerPixel, 1, depth, buffers,
                            info.TotalVideoMemory, info.FreeZBufferMemory));
                }
            }
        }
        return out;
    }
};

TEST_F(BuiltInTwin, SameInventoryZDepthsAndMemoryFigures) {
    unsetenv("VELDRANE_VIDMEM_MB");
    machine::Machine described;
    std::string error;
    ASSERT_TRUE(LoadMachineFile(VELDRANE_MACHINES_DIR "/builtin.json", described, error)) << error;

    const DirectDrawConfig builtIn = InventoryOf(machine::BuiltIn());
    const std::string builtInDecisions = MemoryDecisions(builtIn, 0);
    const DirectDrawConfig twin = InventoryOf(described);
    const std::string twinDecisions = MemoryDecisions(twin, 0);

    ASSERT_EQ(builtIn.DriverCount, 1);
    ASSERT_EQ(twin.DriverCount, builtIn.DriverCount);
    const DriverInfo& a = builtIn.Drivers[0];
    const DriverInfo& b = twin.Drivers[0];
    EXPECT_STREQ(a.Name, b.Name);
    EXPECT_STREQ(a.Description, b.Description);
    EXPECT_EQ(a.HalCaps.dwCaps, b.HalCaps.dwCaps);
    EXPECT_EQ(a.HalCaps.dwCaps2, b.HalCaps.dwCaps2);
    EXPECT_EQ(a.CanRenderWindowed, b.CanRenderWindowed);
    EXPECT_EQ(a.SharedZBufferMemory, b.SharedZBufferMemory);
    EXPECT_EQ(a.TotalVideoMemory, b.TotalVideoMemory);
    EXPECT_EQ(a.FreeVideoMemory, b.FreeVideoMemory);
    EXPECT_EQ(a.FreeZBufferMemory, b.FreeZBufferMemory);

    ASSERT_EQ(twin.ModeCount[0], builtIn.ModeCount[0]);
    EXPECT_EQ(twin.DefaultMode[0], builtIn.DefaultMode[0]);
    for (int m = 0; m < builtIn.ModeCount[0]; ++m) {
        EXPECT_EQ(twin.Modes[0][m].Width, builtIn.Modes[0][m].Width) << m;
        EXPECT_EQ(twin.Modes[0][m].Height, builtIn.Modes[0][m].Height) << m;
        EXPECT_EQ(twin.Modes[0][m].BitsPerPixel, builtIn.Modes[0][m].BitsPerPixel) << m;
    }

    ASSERT_EQ(twin.DeviceCount[0], builtIn.DeviceCount[0]);
    for (int d = 0; d < builtIn.DeviceCount[0]; ++d) {
        SCOPED_TRACE(builtIn.Devices[0][d].Name);
        const DeviceInfo& x = builtIn.Devices[0][d];
        const DeviceInfo& y = twin.Devices[0][d];
        EXPECT_STREQ(x.Name, y.Name);
        EXPECT_STREQ(x.Description, y.Description);
        EXPECT_EQ(x.Hardware, y.Hardware);
        EXPECT_EQ(x.Desc.deviceGUID, y.Desc.deviceGUID);
        EXPECT_EQ(x.Desc.dwDevCaps, y.Desc.dwDevCaps);
        EXPECT_EQ(x.Desc.dwDeviceRenderBitDepth, y.Desc.dwDeviceRenderBitDepth);
        EXPECT_EQ(x.Desc.dwDeviceZBufferBitDepth, y.Desc.dwDeviceZBufferBitDepth);
        ASSERT_EQ(x.ZBufferFormatCount, y.ZBufferFormatCount);
        for (int z = 0; z < x.ZBufferFormatCount; ++z) {
            const DDPIXELFORMAT& p = x.ZBufferFormats[z];
            const DDPIXELFORMAT& q = y.ZBufferFormats[z];
            EXPECT_EQ(p.dwFlags, q.dwFlags) << z;
            EXPECT_EQ(p.dwZBufferBitDepth, q.dwZBufferBitDepth) << z;
            EXPECT_EQ(p.dwStencilBitDepth, q.dwStencilBitDepth) << z;
            EXPECT_EQ(p.dwZBitMask, q.dwZBitMask) << z;
            EXPECT_EQ(p.dwStencilBitMask, q.dwStencilBitMask) << z;
        }
    }
    EXPECT_EQ(builtInDecisions, twinDecisions);
}

TEST(MachineFileZBuffer, DepthIsTheStoredPixelZPlusStencil) {
    // The file gives the Z part; the inventory holds the stored pixel's bits,
    // which the memory estimate counts: 24-bit Z with 8 stencil bits costs 4
    // bytes a pixel, 24-bit Z alone 3.
    machine::Machine m;
    std::string error;
    ASSERT_TRUE(ParseMachineDescription(R"({"drivers": [{"name": "d", "description": "D",
        "modes": [[640, 480, 16]], "devices": [{"name": "HAL", "description": "h", "kind": "hal",
        "zFormats": [{"bits": 16}, {"bits": 24}, {"bits": 24, "stencilBits": 8},
                     {"bits": 32}, {"bits": 16, "stencilBits": 1}]}]}]})",
                                        m, error))
        << error;
    const std::vector<machine::ZFormatDesc>& z = m.drivers[0].devices[0].zFormats;
    ASSERT_EQ(z.size(), 5u);
    const uint32_t expected[] = {16, 24, 32, 32, 16};
    for (size_t i = 0; i < z.size(); ++i)
        EXPECT_EQ(expected[i], z[i].zBufferBits) << i;
    EXPECT_EQ(0xFFFFFF00u, z[2].zMask);
    EXPECT_EQ(0xFFFEu, z[4].zMask);
}

} // namespace
