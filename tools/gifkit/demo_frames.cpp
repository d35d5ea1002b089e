// Draws the frames of an animation as PNG files, the same every time:
//   ball    a ball that bounces across a small striped field, on a transparent corner, so that
//           the animation shows palettes, transparency and motion (64x48, the demo's);
//   sprite  a shaded object that moves over a still, finely textured background (800x600);
//   screen  a screen recording: still windows, a cursor moving, text typed line by line and a
//           clock that ticks (800x600);
//   clip    the sprite scene at 480x360, for long animations (up to 9999 frames);
//   photo   a slideshow of smooth, photo-like pictures, each held, then faded into the next
//           while it slowly pans (480x360);
//   noisy   a clip with grain that changes in every pixel of every frame (320x240);
//   cartoon flat-coloured shapes with dark outlines moving over a flat sky and ground (400x300);
//   chart   a bar chart whose bars grow and a line that is drawn point by point (480x360).
// Usage: gifkit-demo-frames [--scene NAME] DIR [FRAMES]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/gifkit/output_files.h"
#include "tools/gifkit/png_files.h"

namespace {

struct Picture {
    int width, height;
    std::vector<uint8_t> rgba;
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
    void fill(int left, int top, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = top; y < top + h; ++y)
            for (int x = left; x < left + w; ++x) set(x, y, r, g, b);
    }
};

Picture drawBall(int frame, int frames) {
    constexpr int kWidth = 64, kHeight = 48, kRadius = 7;
    Picture picture{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight * 4)};
    const double t = static_cast<double>(frame) / frames;
    const double ballX = kRadius + (kWidth - 2 * kRadius) * (0.5 - 0.5 * std::cos(t * 2 * M_PI));
    const double ballY =
        kHeight - kRadius - (kHeight - 2 * kRadius) * std::fabs(std::sin(t * 2 * M_PI));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool corner = x + y < 10;
            const bool stripe = ((x + frame) / 8) % 2 == 0;
            uint8_t color[3] = {static_cast<uint8_t>(stripe ? 40 : 60),
                                static_cast<uint8_t>(stripe ? 90 : 120),
                                static_cast<uint8_t>(stripe ? 160 : 200)};
            const double dx = x - ballX, dy = y - ballY;
            if (dx * dx + dy * dy <= kRadius * kRadius) {
                color[0] = 240;
                color[1] = static_cast<uint8_t>(dy < 0 ? 200 : 120);
                color[2] = 40;
            }
            picture.set(x, y, color[0], color[1], color[2], corner ? 0 : 255);
        }
    return picture;
}

// A fixed pseudo-random value per pixel, so that the texture is the same on every run.
uint32_t hashOf(uint32_t x, uint32_t y) {
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

uint8_t channel(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

Picture drawSprite(int frame, int frames, int kWidth = 800, int kHeight = 600) {
    const int kRadius = kHeight / 10;
    Picture picture{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight * 4)};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Soft hills of colour with a little grain: many colours, still from frame to frame.
            const double wave =
                std::sin(x * 0.011) * std::cos(y * 0.017) + std::sin((x + y) * 0.006);
            const int grain = static_cast<int>(hashOf(x, y) % 16) - 8;
            const int r = 90 + static_cast<int>(50 * wave) + grain;
            const int g = 120 + static_cast<int>(40 * std::sin(y * 0.02)) + grain;
            const int b = 80 + static_cast<int>(30 * std::cos(x * 0.015)) + grain / 2;
            picture.set(x, y, channel(r), channel(g), channel(b));
        }
    const double t = static_cast<double>(frame) / frames;
    const double cx = kRadius + (kWidth - 2 * kRadius) * t;
    const double cy = kHeight / 2.0 + (kHeight / 2.0 - kRadius) * std::sin(t * 4 * M_PI);
    for (int y = static_cast<int>(cy) - kRadius; y <= static_cast<int>(cy) + kRadius; ++y)
        for (int x = static_cast<int>(cx) - kRadius; x <= static_cast<int>(cx) + kRadius; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double d = std::sqrt(dx * dx + dy * dy) / kRadius;
            if (d > 1) continue;
            // Lit from the upper left: a smooth shading of one hue.
            const double light = std::max(
                0.0, 1.0 - std::hypot(dx + kRadius * 0.4, dy + kRadius * 0.4) / (1.6 * kRadius));
            picture.set(x, y, static_cast<uint8_t>(120 + 135 * light),
                        static_cast<uint8_t>(30 + 150 * light),
                        static_cast<uint8_t>(20 + 60 * light));
        }
    return picture;
}

// A line of fake text: short dark bars of varying length, as words.
void drawText(Picture& picture, int left, int top, int length, uint32_t seed) {
    int x = left;
    for (int word = 0; x < left + length; ++word) {
        const int w = 8 + static_cast<int>(hashOf(seed, word) % 40);
        const int end = std::min(x + w, left + length);
        picture.fill(x, top, end - x, 8, 30, 30, 40);
        x = end + 6;
    }
}

Picture drawScreen(int frame, int frames) {
    constexpr int kWidth = 800, kHeight = 600;
    Picture picture{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight * 4)};
    // The desktop: a vertical gradient; a title bar; a window with a sidebar and an editor.
    for (int y = 0; y < kHeight; ++y)
        picture.fill(0, y, kWidth, 1, 40, static_cast<uint8_t>(60 + y / 10), 110);
    picture.fill(0, 0, kWidth, 24, 220, 220, 225);
    picture.fill(40, 50, 720, 500, 250, 250, 250);
    picture.fill(40, 50, 720, 28, 70, 110, 190);
    picture.fill(40, 78, 160, 472, 235, 238, 242);
    for (int i = 0; i < 14; ++i)
        drawText(picture, 52, 96 + i * 24, 90 + static_cast<int>(hashOf(i, 7) % 40), 100 + i);
    // Lines typed so far, and the line being typed.
    const int lines = frame / 6;
    for (int i = 0; i < lines && i < 30; ++i)
        drawText(picture, 220, 96 + i * 15, 300 + static_cast<int>(hashOf(i, 3) % 200), i);
    if (lines < 30) drawText(picture, 220, 96 + lines * 15, 12 + (frame % 6) * 50, lines);
    // A clock in the title bar that changes every tenth frame.
    const int tick = frame / 10;
    for (int d = 0; d < 4; ++d)
        picture.fill(700 + d * 20, 6, 14, 12, static_cast<uint8_t>(40 + (tick * 37 + d * 91) % 150),
                     40, 60);
    // The mouse pointer, moving along a curve.
    const double t = static_cast<double>(frame) / frames;
    const int px = 300 + static_cast<int>(250 * std::cos(t * 2 * M_PI));
    const int py = 300 + static_cast<int>(150 * std::sin(t * 4 * M_PI));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x <= y / 2 + 1; ++x)
            picture.set(px + x, py + y, x == 0 || x == y / 2 + 1 ? 0 : 255, 255, 255);
    return picture;
}

// A picture of smooth gradients and soft blobs, different for each `seed`: many colours, as a
// photograph has, with a view that pans by `shift` pixels.
void drawPhotoInto(Picture& picture, int seed, double shift, double weight,
                   std::vector<double>& mix) {
    const int width = picture.width, height = picture.height;
    const double a = 0.004 + 0.002 * (seed % 3), b = 0.007 + 0.003 * (seed % 4);
    const double hue = seed * 1.7;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = x + shift, v = y;
            const double light = 0.5 + 0.25 * std::sin(u * a + hue) * std::cos(v * b) +
                                 0.25 * std::sin((u - v) * 0.013 + seed);
            const double sky = static_cast<double>(y) / height;
            const int grain = static_cast<int>(hashOf(x + seed * 977, y) % 7) - 3;
            const double rgb[3] = {
                255 * light * (0.6 + 0.4 * std::sin(hue)) + 40 * sky + grain,
                255 * light * (0.6 + 0.4 * std::sin(hue + 2)) + 20 * (1 - sky) + grain,
                255 * light * (0.6 + 0.4 * std::sin(hue + 4)) + 60 * (1 - sky) + grain};
            double* m = mix.data() + (static_cast<size_t>(y) * width + x) * 3;
            for (int c = 0; c < 3; ++c) m[c] += weight * rgb[c];
        }
}

Picture drawPhoto(int frame) {
    constexpr int kWidth = 480, kHeight = 360, kHold = 8, kFade = 4;
    Picture picture{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight * 4)};
    std::vector<double> mix(static_cast<size_t>(kWidth) * kHeight * 3, 0.0);
    const int slide = frame / (kHold + kFade), step = frame % (kHold + kFade);
    const double fade = step < kHold ? 0 : static_cast<double>(step - kHold + 1) / (kFade + 1);
    drawPhotoInto(picture, slide, step * 0.5, 1 - fade, mix);
    if (fade > 0) drawPhotoInto(picture, slide + 1, 0, fade, mix);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double* m = mix.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
            picture.set(x, y, channel(static_cast<int>(m[0])), channel(static_cast<int>(m[1])),
                        channel(static_cast<int>(m[2])));
        }
    return picture;
}

Picture drawNoisy(int frame, int frames) {
    constexpr int kWidth = 320, kHeight = 240;
    Picture picture{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight * 4)};
    const double t = static_cast<double>(frame) / frames;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // A scene that drifts slowly, under grain that is new in every frame.
            const double scene = std::sin((x + 40 * t) * 0.03) * std::cos(y * 0.025 + t);
            const int grain =
                static_cast<int>(hashOf(x + frame * 7919, y + frame * 104729) % 25) - 12;
            picture.set(x, y, channel(110 + static_cast<int>(70 * scene) + grain),
                        channel(100 + static_cast<int>(50 * std::cos(x * 0.02)) + grain),
                        channel(90 + static_cast<int>(40 * scene) + grain));
        }
    return picture;
}

void fillCircle(Picture& picture, double cx, double cy, double radius, const uint8_t rgb[3]) {
    for (int y = static_cast<int>(cy - radius) - 2; y <= static_cast<int>(cy + radius) + 2; ++y)
        for (int x = static_cast<int>(cx - radius) - 2; x <= static_cast<int>(cx + radius) + 2;
             ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d <= radius)
                picture.set(x, y, rgb[0], rgb[1], rgb[2]);
            else if (d <= radius + 2)
                picture.set(x, y, 20, 20, 30);  // the outline
        }
}

Picture drawCartoon(int frame, int frames) {
    constexpr int kWidth = 400, kHeight = 300;
    Picture picture{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight * 4)};
    picture.fill(0, 0, kWidth, 200, 130, 190, 240);
    picture.fill(0, 200, kWidth, 100, 90, 170, 70);
    const uint8_t sun[3] = {250, 220, 60}, body[3] = {230, 80, 70}, cloud[3] = {250, 250, 250};
    fillCircle(picture, 340, 50, 28, sun);
    const double t = static_cast<double>(frame) / frames;
    fillCircle(picture, 40 + 320 * t, 60, 22, cloud);
    fillCircle(picture, 70 + 320 * t, 55, 26, cloud);
    // A character that hops along the ground.
    const double x = 30 + 340 * t, hop = std::fabs(std::sin(t * 6 * M_PI)) * 50;
    fillCircle(picture, x, 180 - hop, 24, body);
    const uint8_t eye[3] = {255, 255, 255};
    fillCircle(picture, x + 8, 172 - hop, 5, eye);
    return picture;
}

Picture drawChart(int frame, int frames) {
    constexpr int kWidth = 480, kHeight = 360, kBars = 8, kBase = 320;
    Picture picture{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight * 4)};
    picture.fill(0, 0, kWidth, kHeight, 255, 255, 255);
    for (int y = 40; y <= kBase; y += 40) picture.fill(40, y, 420, 1, 220, 220, 220);
    picture.fill(40, kBase, 420, 2, 60, 60, 60);
    picture.fill(40, 30, 2, kBase - 30, 60, 60, 60);
    const double t = static_cast<double>(frame + 1) / frames;
    for (int i = 0; i < kBars; ++i) {
        const int full = 60 + static_cast<int>(hashOf(i, 11) % 220);
        const int h = static_cast<int>(full * std::min(1.0, t * 1.5));
        picture.fill(60 + i * 50, kBase - h, 30, h, static_cast<uint8_t>(40 + i * 25), 120,
                     static_cast<uint8_t>(220 - i * 20));
    }
    // The line, drawn as far as the frame has got, with a smooth shading under it.
    const int reach = 40 + static_cast<int>(420 * t);
    for (int x = 40; x < reach; ++x) {
        const int y = 180 + static_cast<int>(80 * std::sin(x * 0.02) + 30 * std::sin(x * 0.07));
        for (int d = -1; d <= 1; ++d) picture.set(x, y + d, 200, 40, 40);
        for (int below = y + 2; below < kBase; below += 3)
            picture.set(x, below, 250, static_cast<uint8_t>(200 + (below - y) * 50 / kBase), 200);
    }
    return picture;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const usage =
        "usage: gifkit-demo-frames [--scene ball|sprite|screen|clip|photo|noisy|cartoon|chart] "
        "DIR [FRAMES]\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    std::string scene = "ball";
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--scene") == 0) {
        scene = argv[2];
        first = 3;
    }
    // DIR is made when missing: an option mistyped in its place must not become a folder.
    if (argc <= first || argv[first][0] == '-' ||
        (scene != "ball" && scene != "sprite" && scene != "screen" && scene != "clip" &&
         scene != "photo" && scene != "noisy" && scene != "cartoon" && scene != "chart")) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string folder = argv[first];
    const int frames = argc > first + 1 ? std::atoi(argv[first + 1]) : 12;
    std::string error;
    const int most = scene == "clip" ? 9999 : 1000;
    if (frames < 1 || frames > most || !prepareFolder(folder, error)) {
        std::fprintf(stderr, "gifkit-demo-frames: %s\n",
                     error.empty() ? "FRAMES is 1 to 1000 (9999 for clip)" : error.c_str());
        return 1;
    }
    for (int i = 0; i < frames; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s-%03d.png", scene.c_str(), i + 1);
        if (scene == "ball") std::snprintf(name, sizeof name, "ball-%02d.png", i + 1);
        if (scene == "clip") std::snprintf(name, sizeof name, "clip-%04d.png", i + 1);
        if (scene == "photo" || scene == "noisy" || scene == "cartoon" || scene == "chart")
            std::snprintf(name, sizeof name, "%s-%04d.png", scene.c_str(), i + 1);
        const Picture picture = scene == "sprite"    ? drawSprite(i, frames)
                                : scene == "photo"   ? drawPhoto(i)
                                : scene == "noisy"   ? drawNoisy(i, frames)
                                : scene == "cartoon" ? drawCartoon(i, frames)
                                : scene == "chart"   ? drawChart(i, frames)
                                : scene == "clip"    ? drawSprite(i, frames, 480, 360)
                                : scene == "screen"  ? drawScreen(i, frames)
                                                     : drawBall(i, frames);
        if (!writeRgbaPng(joinPath(folder, name), picture.width, picture.height,
                          picture.rgba.data(), error)) {
            std::fprintf(stderr, "gifkit-demo-frames: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
