/*
 * Starts one headless CEGUI system lazily, the first time gui() is called, and hands a gtest
 * global environment the job of tearing it down after all tests. start builds the logger, a
 * NullRenderer with an 800 by 600 display, and the System. It then points each resource group at a
 * folder under dataDir, loads the TaharezLook scheme, registers the widgets and sets a "root"
 * window. clearRoot empties that root between uses, and makeImage adds pixel-sized images on
 * textures of their own.
 */
#include "gui_env.h"

#include "xCEGUI/elements/xElements.h"

#include <CEGUI/RendererModules/Null/Renderer.h>
#include <gtest/gtest.h>

namespace xtest {

namespace {

// Each resource group folder is this path plus a subfolder name, so it must end in a slash.
const char* const dataDir = "/usr/share/cegui-0.8.7/";

class GuiEnvironment : public ::testing::Environment {
public:
    // Nothing to undo when start never ran. Windows go first, then the System, then the renderer
    // it was built on, then the logger.
    void TearDown() override {
        if (!renderer) return;
        clearRoot();
        CEGUI::System::destroy();
        CEGUI::NullRenderer::destroy(*renderer);
        delete logger;
        renderer = nullptr;
    }

    // Repeated calls return early, since the renderer pointer marks a running system.
    void start() {
        if (renderer) return;
        logger = new CEGUI::DefaultLogger();
        // The log file and stderr output of exceptions are both silenced.
        logger->setLogFilename("/dev/null");
        CEGUI::Exception::setStdErrEnabled(false);
        renderer = &CEGUI::NullRenderer::create();
        renderer->setDisplaySize(CEGUI::Sizef(800, 600));
        CEGUI::System::create(*renderer);
        // The cast relies on the System's provider being a DefaultResourceProvider, as none other
        // is passed to create.
        auto* rp = static_cast<CEGUI::DefaultResourceProvider*>(
            CEGUI::System::getSingleton().getResourceProvider());
        const CEGUI::String base(dataDir);
        rp->setResourceGroupDirectory("schemes", base + "schemes/");
        rp->setResourceGroupDirectory("imagesets", base + "imagesets/");
        rp->setResourceGroupDirectory("fonts", base + "fonts/");
        rp->setResourceGroupDirectory("looknfeels", base + "looknfeel/");
        CEGUI::ImageManager::setImagesetDefaultResourceGroup("imagesets");
        CEGUI::Font::setDefaultResourceGroup("fonts");
        CEGUI::Scheme::setDefaultResourceGroup("schemes");
        CEGUI::WidgetLookManager::setDefaultResourceGroup("looknfeels");
        // Loaded only after the resource groups and defaults above, since its files are found
        // through them.
        CEGUI::SchemeManager::getSingleton().createFromFile("TaharezLook.scheme");
        xcegui::registerElements();
        xcegui::registerTaharezLookMappings();
        CEGUI::GUIContext& ctx = CEGUI::System::getSingleton().getDefaultGUIContext();
        CEGUI::Window* r = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "root");
        ctx.setRootWindow(r);
    }

    CEGUI::DefaultLogger* logger = nullptr;
    CEGUI::NullRenderer* renderer = nullptr;
};

// The lambda runs once, so exactly one environment is created and registered.
GuiEnvironment* environment() {
    static GuiEnvironment* env = [] {
        auto* e = new GuiEnvironment;
        ::testing::AddGlobalTestEnvironment(e);  // gtest owns and tears it down
        return e;
    }();
    return env;
}

// Registered before the tests run, so the system is destroyed at the end.
const bool registered = (environment(), true);

}  // namespace

// Every call makes sure the system is running before returning its context.
CEGUI::GUIContext& gui() {
    environment()->start();
    return CEGUI::System::getSingleton().getDefaultGUIContext();
}

// Going through gui() starts the system on first use.
CEGUI::Window& root() { return *gui().getRootWindow(); }

// Destroying a child removes it from the root, so index 0 is taken until none remain.
// cleanDeadPool then frees the destroyed windows at once.
void clearRoot() {
    CEGUI::Window& r = *CEGUI::System::getSingleton().getDefaultGUIContext().getRootWindow();
    while (r.getChildCount() > 0) CEGUI::WindowManager::getSingleton().destroyWindow(r.getChildAtIdx(0));
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
}

// Calls gui() first so the renderer exists. The texture is named name + "_texture", and with
// auto-scaling off the area stays in the given pixels whatever the display size.
CEGUI::BasicImage& makeImage(const CEGUI::String& name, float width, float height) {
    gui();
    CEGUI::Renderer& r = *CEGUI::System::getSingleton().getRenderer();
    CEGUI::Texture& tex = r.createTexture(name + "_texture", CEGUI::Sizef(width, height));
    auto& img = static_cast<CEGUI::BasicImage&>(
        CEGUI::ImageManager::getSingleton().create("BasicImage", name));
    img.setTexture(&tex);
    img.setArea(CEGUI::Rectf(0, 0, width, height));
    img.setAutoScaled(CEGUI::ASM_Disabled);
    return img;
}

// onEvent returns false, so counting never marks the event handled.
EventCounter::EventCounter(CEGUI::Window& w, const CEGUI::String& event)
    : d_connection(w.subscribeEvent(event, CEGUI::Event::Subscriber(&EventCounter::onEvent, this))) {}

// Disconnecting keeps the event from calling a counter that no longer exists.
EventCounter::~EventCounter() { d_connection->disconnect(); }

}  // namespace xtest
