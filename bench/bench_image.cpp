// First show of an image file through xcegui::getGlobalImage on the headless GUI
// library (NullRenderer): the file read, checked and decoded, its texture and image
// made. JPEG (baseline and progressive) and PNG files of 1024 x 1024 and 4096 x 4096
// pixels of a noisy colour ramp (JPEG quality 90, PNG at zlib's level 6, as common
// tools write them), written to a temporary folder first. Each file is shown `runs`
// times, its image and texture dropped after each; the median and the best are given.
// Usage: bench_image [runs]  (1 to 100, default 9)
#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/temp_guard.h"
#include "tools/tool_args.h"
#include "xCEGUI/TextDrawing.h"
#include "xCEGUI/image_files.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    const ToolArgs args("bench_image", "usage: bench_image [runs]  (1 to 100, default 9)\n");
    args.helpIfAsked(argc, argv);
    if (argc > 2) args.fail("too many arguments");
    const int runs = argc > 1 ? int(args.number(argv[1], "runs", 1, 100)) : 9;
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/qoz-bench-image-" + std::to_string(getpid()) + "/";
    guardTemporaryPath(folder);  // removed also when the run is interrupted
    std::filesystem::create_directory(folder);

    using imagefiles::jpeg, imagefiles::png;
    const struct {
        const char* name;
        std::function<std::string()> bytes;
    } images[] = {
        {"baseline-1024.jpg", [] { return jpeg(1024, 1024, {.noise = true}); }},
        {"progressive-1024.jpg", [] { return jpeg(1024, 1024, {.progressive = true, .noise = true}); }},
        {"baseline-4096.jpg", [] { return jpeg(4096, 4096, {.noise = true}); }},
        {"progressive-4096.jpg", [] { return jpeg(4096, 4096, {.progressive = true, .noise = true}); }},
        {"rgb-1024.png", [] { return png(1024, 1024, imagefiles::PngKind::Rgb, 6, true); }},
        {"rgb-4096.png", [] { return png(4096, 4096, imagefiles::PngKind::Rgb, 6, true); }},
    };
    std::vector<long> sizes;
    for (const auto& image : images) {
        const std::string bytes = image.bytes();
        std::ofstream(folder + image.name, std::ios::binary) << bytes;
        sizes.push_back(long(bytes.size()));
    }

    CEGUI::Exception::setStdErrEnabled(false);
    CEGUI::NullRenderer& renderer = CEGUI::NullRenderer::create();
    auto* rp = new CEGUI::DefaultResourceProvider;
    rp->setResourceGroupDirectory("bench", folder);
    rp->setDefaultResourceGroup("bench");
    CEGUI::System::create(renderer, rp, nullptr, nullptr, nullptr, "", folder + "CEGUI.log");
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("bench");

    std::printf("first show through getGlobalImage, %d runs each (median, best):\n", runs);
    size_t i = 0;
    for (const auto& image : images) {
        std::vector<double> t;
        for (int r = 0; r < runs; ++r) {
            const double t0 = now();
            const CEGUI::Image* shown = xcegui::getGlobalImage(image.name);
            t.push_back(now() - t0);
            if (!shown) {
                std::fprintf(stderr, "bench_image: %s did not show\n", image.name);
                return 1;
            }
            const CEGUI::String full = shown->getName();
            CEGUI::ImageManager::getSingleton().destroy(full);
            renderer.destroyTexture(full);
        }
        std::sort(t.begin(), t.end());
        std::printf("  %-22s %9ld bytes: %8.2f ms, best %8.2f ms\n", image.name, sizes[i++], t[t.size() / 2] * 1e3,
                    t[0] * 1e3);
    }
    CEGUI::System::destroy();
    CEGUI::NullRenderer::destroy(renderer);
    return 0;
}
