// The editor as an LV2 X11 UI, opened by a small host the way Ardour and jalv do it: embedded
// in a window of the host's (ui:parent) on a private Xvfb, reaching the instrument through
// instance access, idled through ui:idleInterface, sized through ui:resize. A real pointer
// drag (xdotool, XTEST) on a knob must reach the host as a write to that control port, and the
// plug-in must keep the value.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lv2/Instrument.h"
#include "lv2/Uris.h"
#include "tests/lv2/Lv2Rig.h"
#include "tests/support/XServer.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace quelmar::test {
namespace {

using namespace std::chrono_literals;

uint32_t portOf(const char* symbol) {
    const auto& ports = lv2::portParameters();
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].symbol == symbol) return lv2::kFirstControlPort + static_cast<uint32_t>(i);
    throw std::runtime_error(symbol);
}

// What the host hears from the UI.
struct HostSide {
    std::vector<std::pair<uint32_t, float>> writes;
    int width = 0;
    int height = 0;
};

std::string bankOf(test::Lv2Instance& instance, test::Lv2World& world) {
    auto* iface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance.instance(), LV2_STATE__interface));
    std::pair<test::Lv2World*, std::string> store{&world, {}};
    iface->save(
        lilv_instance_get_handle(instance.instance()),
        [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t) {
            auto& s = *static_cast<std::pair<test::Lv2World*, std::string>*>(handle);
            if (key == s.first->map(lv2::kBankStateUri)) s.second.assign(static_cast<const char*>(value), size);
            return LV2_STATE_SUCCESS;
        },
        &store, 0, nullptr);
    return store.second;
}

TEST(Lv2Ui, APointerDragInTheEmbeddedEditorReachesTheHostAsAPortWriteAndThePlugin) {
    XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no X server (neither Xvfb nor DISPLAY)";
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    setenv("DISPLAY", server.display().c_str(), 1);

    // The host's window the editor is embedded in.
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 500, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);

    test::Lv2World world;
    ASSERT_NE(world.plugin(), nullptr);
    test::Lv2Instance instance(world, 48000.0);
    ASSERT_TRUE(instance.ok());

    void* binary = dlopen(QUELMAR_LV2_BINARY, RTLD_NOW);
    ASSERT_NE(binary, nullptr) << dlerror();
    auto* descriptorOf = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(binary, "lv2ui_descriptor"));
    ASSERT_NE(descriptorOf, nullptr);
    const LV2UI_Descriptor* ui = descriptorOf(0);
    ASSERT_NE(ui, nullptr);
    EXPECT_STREQ(ui->URI, lv2::kUiUri);

    HostSide host;
    LV2UI_Resize resize{&host, [](LV2UI_Feature_Handle h, int width, int height) {
                            static_cast<HostSide*>(h)->width = width;
                            static_cast<HostSide*>(h)->height = height;
                            return 0;
                        }};
    const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
    const LV2_Feature instanceFeature{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(instance.instance())};
    const LV2_Feature resizeFeature{LV2_UI__resize, &resize};
    const LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
    const LV2_Feature* features[] = {&parentFeature, &instanceFeature, &resizeFeature, &idleFeature,
                                     world.features()[0], nullptr};
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = ui->instantiate(
        ui, lv2::kPluginUri, QUELMAR_LV2_BUNDLE_DIR,
        [](LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
            ASSERT_EQ(size, sizeof(float));
            ASSERT_EQ(protocol, 0u);
            static_cast<HostSide*>(controller)->writes.emplace_back(port, *static_cast<const float*>(buffer));
        },
        &host, &widget, features);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(host.width, 672);
    EXPECT_EQ(host.height, 410);
    auto* idle = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);

    // The editor's window is a child of the host's.
    Window root = 0, parentOfEditor = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, reinterpret_cast<Window>(widget), &root, &parentOfEditor, &children, &count);
    if (children) XFree(children);
    EXPECT_EQ(parentOfEditor, parent);

    // A real drag on the volume knob (571, 42 - 592, 63): pressed above its centre, then round
    // to 3 o'clock, while the host idles the UI as it does from its GUI loop.
    const std::string id = std::to_string(reinterpret_cast<uintptr_t>(widget));
    const std::string drag = "DISPLAY=" + server.display() + " xdotool mousemove --sync --window " + id +
                             " 581 44 sleep 0.2 mousedown 1 sleep 0.2 mousemove --window " + id +
                             " 589 44 sleep 0.2 mousemove --window " + id + " 595 52 sleep 0.2 mouseup 1 sleep 0.3";
    std::atomic<bool> dragged{false};
    int dragResult = -1;
    std::thread pointer([&] {
        dragResult = std::system(drag.c_str());
        dragged = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!dragged && std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(idle->idle(handle), 0);
        std::this_thread::sleep_for(10ms);
    }
    pointer.join();
    for (int i = 0; i < 10; ++i) idle->idle(handle);
    ASSERT_EQ(dragResult, 0);

    ASSERT_FALSE(host.writes.empty()) << "no port write from the drag";
    for (const auto& [port, value] : host.writes) EXPECT_EQ(port, portOf("volume"));
    const float volume = host.writes.back().second;
    EXPECT_NEAR(volume, 0.833333f, 1e-5) << "pointer at 3 o'clock: 225 of 270 degrees";

    // The host writes the port and runs the plug-in, which keeps the value in its program.
    instance.setControl("volume", volume);
    instance.run(256);
    EXPECT_NE(bankOf(instance, world).find("<p i=\"volume\">0.833</p>"), std::string::npos);

    ui->cleanup(handle);
    dlclose(binary);
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
}

}  // namespace
}  // namespace quelmar::test
