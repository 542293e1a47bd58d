// The bake of font atlases in three steps and the window's fonts that follow
// its scale.
#include "bin/ui/font_atlas.h"

#include <imgui_internal.h>
// The packer first: stb_truetype then packs with it, as the toolkit does.
#include <stb_rect_pack.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/thread.h"
#include "store/log.h"

namespace vorna::ui {

std::string font_name(std::string_view family, float size) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "@%g", static_cast<double>(size));
    return std::string(family) + buf;
}

float named_point_size(const char* name) {
    const char* at = std::strrchr(name, '@');
    if (at == nullptr) return 0.0f;
    char* end = nullptr;
    const float size = std::strtof(at + 1, &end);
    return end != at + 1 && size > 0 ? size : 0.0f;
}

float atlas_scale(const ImFontAtlas* atlas) {
    for (const ImFontConfig& cfg : atlas->ConfigData) {
        const float points = named_point_size(cfg.Name);
        if (points > 0) return cfg.SizePixels / points;
    }
    return 1.0f;
}

namespace {

// A config's size in points: as it was named, else its pixels at the
// atlas's scale.
float points_of(const ImFontConfig& cfg, float current_scale) {
    const float named = named_point_size(cfg.Name);
    return named > 0 ? named : cfg.SizePixels / current_scale;
}

}  // namespace

void set_atlas_scale(ImFontAtlas* atlas, float scale) {
    const float current = atlas_scale(atlas);
    for (ImFontConfig& cfg : atlas->ConfigData) cfg.SizePixels = points_of(cfg, current) * scale;
    atlas->ClearTexData();
    atlas->TexReady = false;
}

namespace {

bool build_with_bake(ImFontAtlas* atlas) {
    AtlasBake bake = bake_atlas(*plan_bake(atlas, atlas_scale(atlas), atlas_side_limit(atlas)));
    if (!bake.ok) return false;
    apply_bake(atlas, bake, true);
    return true;
}

const ImFontBuilderIO BAKE_BUILDER{&build_with_bake};

}  // namespace

void use_atlas_bake(ImFontAtlas* atlas, int side_limit) {
    atlas->FontBuilderIO = &BAKE_BUILDER;
    atlas->TexDesiredWidth = std::clamp(side_limit, 1, MAX_ATLAS_SIDE);
}

int atlas_side_limit(const ImFontAtlas* atlas) {
    return atlas->TexDesiredWidth > 0 ? std::min(atlas->TexDesiredWidth, MAX_ATLAS_SIDE) : MAX_ATLAS_SIDE;
}

std::shared_ptr<const AtlasPlan> plan_bake(ImFontAtlas* atlas, float scale, int side_limit) {
    // Registers the toolkit's own rectangles when they are not yet.
    ImFontAtlasBuildInit(atlas);
    auto plan = std::make_shared<AtlasPlan>();
    plan->scale = scale;
    plan->side_limit = std::clamp(side_limit, 1, MAX_ATLAS_SIDE);
    plan->padding = atlas->TexGlyphPadding;
    const float current = atlas_scale(atlas);
    std::map<const void*, std::shared_ptr<const std::vector<std::uint8_t>>> copies;
    for (const ImFontConfig& cfg : atlas->ConfigData) {
        PlanFace face;
        auto& bytes = copies[cfg.FontData];
        if (!bytes) {
            const auto* data = static_cast<const std::uint8_t*>(cfg.FontData);
            bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + std::max(cfg.FontDataSize, 0));
        }
        face.bytes = bytes;
        face.font_no = cfg.FontNo;
        face.points = points_of(cfg, current);
        face.font = -1;
        for (int i = 0; i < atlas->Fonts.Size; ++i) {
            if (atlas->Fonts[i] == cfg.DstFont) face.font = i;
        }
        const ImWchar* ranges = cfg.GlyphRanges != nullptr ? cfg.GlyphRanges : atlas->GetGlyphRangesDefault();
        for (const ImWchar* r = ranges; r[0] != 0 && r[1] != 0; r += 2) {
            face.ranges.push_back(r[0]);
            face.ranges.push_back(r[1]);
        }
        face.ranges.push_back(0);
        face.oversample_h = std::max(cfg.OversampleH, 1);
        face.oversample_v = std::max(cfg.OversampleV, 1);
        face.multiply = cfg.RasterizerMultiply;
        plan->faces.push_back(std::move(face));
        plan->sources.push_back(cfg.FontData);
    }
    for (const ImFontAtlasCustomRect& r : atlas->CustomRects) plan->own_rects.push_back({r.Width, r.Height});
    return plan;
}

namespace {

// One face being baked: its reader, the glyphs it draws and where they go.
struct FaceWork {
    stbtt_fontinfo info{};
    bool readable = false;
    std::vector<int> codepoints;
    std::vector<stbrp_rect> rects;
    std::vector<stbtt_packedchar> packed;
};

// Ends a packing begun by pack_all (nothing for none).
void end_packing(stbtt_pack_context& spc) {
    if (spc.pack_info != nullptr) stbtt_PackEnd(&spc);
    spc = stbtt_pack_context{};
}

// Packs the toolkit's rectangles, then every glyph, into `width` x
// `height_limit`; the height used (the last row holding a rectangle plus
// one), or nothing when something did not fit. The packing stays open for
// the rendering until end_packing.
std::optional<int> pack_all(stbtt_pack_context& spc, int width, int height_limit, int padding,
                            std::vector<stbrp_rect>& own, std::vector<FaceWork>& faces) {
    spc = stbtt_pack_context{};
    if (stbtt_PackBegin(&spc, nullptr, width, height_limit, 0, padding, nullptr) == 0) {
        spc = stbtt_pack_context{};
        return std::nullopt;
    }
    auto* packer = static_cast<stbrp_context*>(spc.pack_info);
    int bottom = 0;
    bool all = true;
    auto place = [&](std::vector<stbrp_rect>& rects) {
        if (rects.empty()) return;
        for (stbrp_rect& r : rects) r.x = r.y = r.was_packed = 0;
        stbrp_pack_rects(packer, rects.data(), static_cast<int>(rects.size()));
        for (const stbrp_rect& r : rects) {
            if (!r.was_packed) {
                all = false;
            } else {
                bottom = std::max(bottom, r.y + r.h);
            }
        }
    };
    // The toolkit's own first, at the top left, as its own bake puts them.
    place(own);
    for (FaceWork& f : faces) place(f.rects);
    if (!all) return std::nullopt;
    return bottom + 1;
}

}  // namespace

AtlasBake bake_atlas(const AtlasPlan& plan) {
    AtlasBake out;
    out.wanted_scale = plan.scale;
    out.sources = plan.sources;
    const int limit = plan.side_limit;

    // The glyphs of each face: the characters of its ranges that it has and
    // that no earlier face of the same font draws.
    std::vector<FaceWork> faces(plan.faces.size());
    std::map<int, std::vector<bool>> drawn;  // font -> characters
    for (std::size_t i = 0; i < plan.faces.size(); ++i) {
        const PlanFace& p = plan.faces[i];
        FaceWork& f = faces[i];
        const unsigned char* data = p.bytes->data();
        const int offset = p.bytes->empty() ? -1 : stbtt_GetFontOffsetForIndex(data, p.font_no);
        f.readable = offset >= 0 && stbtt_InitFont(&f.info, data, offset) != 0;
        if (!f.readable) continue;
        std::vector<bool>& taken = drawn[p.font];
        for (std::size_t r = 0; r + 1 < p.ranges.size() && p.ranges[r] != 0; r += 2) {
            for (unsigned int c = p.ranges[r]; c <= p.ranges[r + 1]; ++c) {
                if (c < taken.size() && taken[c]) continue;
                if (stbtt_FindGlyphIndex(&f.info, static_cast<int>(c)) == 0) continue;
                if (c >= taken.size()) taken.resize(c + 1, false);
                taken[c] = true;
                f.codepoints.push_back(static_cast<int>(c));
            }
        }
        std::sort(f.codepoints.begin(), f.codepoints.end());
    }

    std::vector<stbrp_rect> own(plan.own_rects.size());
    stbtt_pack_context spc{};
    float scale = plan.scale;
    int width = 0, height = 0;
    for (;;) {
        if (!(scale >= MIN_BAKE_SCALE)) return out;
        // Each glyph's box at this scale, with the padding and oversampling.
        double surface = 0;
        for (std::size_t i = 0; i < faces.size(); ++i) {
            FaceWork& f = faces[i];
            const PlanFace& p = plan.faces[i];
            f.rects.assign(f.codepoints.size(), stbrp_rect{});
            const float px = stbtt_ScaleForPixelHeight(&f.info, p.points * scale);
            for (std::size_t g = 0; g < f.codepoints.size(); ++g) {
                int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
                const int glyph = stbtt_FindGlyphIndex(&f.info, f.codepoints[g]);
                stbtt_GetGlyphBitmapBoxSubpixel(&f.info, glyph, px * p.oversample_h, px * p.oversample_v, 0, 0, &x0,
                                                &y0, &x1, &y1);
                f.rects[g].w = x1 - x0 + plan.padding + p.oversample_h - 1;
                f.rects[g].h = y1 - y0 + plan.padding + p.oversample_v - 1;
                surface += static_cast<double>(f.rects[g].w) * f.rects[g].h;
            }
        }
        for (std::size_t i = 0; i < own.size(); ++i) {
            own[i] = stbrp_rect{};
            own[i].w = plan.own_rects[i][0];
            own[i].h = plan.own_rects[i][1];
            surface += static_cast<double>(own[i].w) * own[i].h;
        }
        // Wider while the glyphs would stand higher than wide.
        for (width = std::min(MIN_ATLAS_WIDTH, limit);; width = std::min(width * 2, limit)) {
            const std::optional<int> used = pack_all(spc, width, limit, plan.padding, own, faces);
            if (used && (*used <= width || width >= limit)) {
                height = *used;
                break;
            }
            end_packing(spc);
            if (width >= limit) break;
        }
        if (height > 0) break;
        // Too many pixels even for a square of the limit: fewer pixels per
        // point, the area shrinking with the scale's square.
        const double fit = std::sqrt(0.85 * static_cast<double>(limit) * limit / std::max(surface, 1.0));
        scale *= static_cast<float>(std::clamp(fit, 0.5, 0.95));
    }

    out.scale = scale;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    spc.pixels = out.pixels.data();
    spc.height = height;
    out.faces.resize(plan.faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
        FaceWork& f = faces[i];
        const PlanFace& p = plan.faces[i];
        BakedFace& b = out.faces[i];
        b.size_pixels = p.points * scale;
        if (f.codepoints.empty()) continue;
        f.packed.assign(f.codepoints.size(), stbtt_packedchar{});
        stbtt_pack_range range{};
        range.font_size = b.size_pixels;
        range.array_of_unicode_codepoints = f.codepoints.data();
        range.num_chars = static_cast<int>(f.codepoints.size());
        range.chardata_for_range = f.packed.data();
        range.h_oversample = static_cast<unsigned char>(p.oversample_h);
        range.v_oversample = static_cast<unsigned char>(p.oversample_v);
        stbtt_PackFontRangesRenderIntoRects(&spc, &f.info, &range, 1, f.rects.data());
        if (p.multiply != 1.0f) {
            unsigned char table[256];
            ImFontAtlasBuildMultiplyCalcLookupTable(table, p.multiply);
            for (const stbrp_rect& r : f.rects) {
                if (r.was_packed) ImFontAtlasBuildMultiplyRectAlpha8(table, out.pixels.data(), r.x, r.y, r.w, r.h, width);
            }
        }

        const float px = stbtt_ScaleForPixelHeight(&f.info, b.size_pixels);
        int ascent = 0, descent = 0, gap = 0;
        stbtt_GetFontVMetrics(&f.info, &ascent, &descent, &gap);
        b.ascent = std::floor(static_cast<float>(ascent) * px + (ascent > 0 ? 1.0f : -1.0f));
        b.descent = std::floor(static_cast<float>(descent) * px + (descent > 0 ? 1.0f : -1.0f));
        b.glyphs.reserve(f.codepoints.size());
        for (std::size_t g = 0; g < f.codepoints.size(); ++g) {
            stbtt_aligned_quad q{};
            float pen_x = 0.0f, pen_y = 0.0f;
            stbtt_GetPackedQuad(f.packed.data(), width, height, static_cast<int>(g), &pen_x, &pen_y, &q, 0);
            b.glyphs.push_back(BakedGlyph{static_cast<unsigned int>(f.codepoints[g]), q.x0, q.y0, q.x1, q.y1, q.s0,
                                          q.t0, q.s1, q.t1, f.packed[g].xadvance});
        }
    }
    end_packing(spc);

    for (const stbrp_rect& r : own) out.own_rects.push_back({r.x, r.y});
    out.ok = true;
    return out;
}

bool bake_fits(const ImFontAtlas* atlas, const AtlasBake& bake) {
    if (!bake.ok || static_cast<std::size_t>(atlas->ConfigData.Size) != bake.sources.size() ||
        static_cast<std::size_t>(atlas->CustomRects.Size) != bake.own_rects.size()) {
        return false;
    }
    for (int i = 0; i < atlas->ConfigData.Size; ++i) {
        if (atlas->ConfigData[i].FontData != bake.sources[static_cast<std::size_t>(i)]) return false;
    }
    return true;
}

namespace {

// The atlas's texture size and where its toolkit rectangles lie.
struct AtlasLayout {
    int width = 0;
    int height = 0;
    std::vector<std::array<int, 2>> own_rects;
};

AtlasLayout layout_of(const ImFontAtlas* atlas) {
    AtlasLayout layout{atlas->TexWidth, atlas->TexHeight, {}};
    for (const ImFontAtlasCustomRect& r : atlas->CustomRects) layout.own_rects.push_back({r.X, r.Y});
    return layout;
}

void set_layout(ImFontAtlas* atlas, const AtlasLayout& layout) {
    atlas->TexWidth = layout.width;
    atlas->TexHeight = layout.height;
    atlas->TexUvScale = layout.width > 0 && layout.height > 0
                            ? ImVec2(1.0f / static_cast<float>(layout.width), 1.0f / static_cast<float>(layout.height))
                            : ImVec2(0.0f, 0.0f);
    for (int i = 0; i < atlas->CustomRects.Size; ++i) {
        atlas->CustomRects[i].X = static_cast<unsigned short>(layout.own_rects[static_cast<std::size_t>(i)][0]);
        atlas->CustomRects[i].Y = static_cast<unsigned short>(layout.own_rects[static_cast<std::size_t>(i)][1]);
    }
}

AtlasLayout layout_of(const AtlasBake& bake) { return AtlasLayout{bake.width, bake.height, bake.own_rects}; }

}  // namespace

void apply_bake(ImFontAtlas* atlas, AtlasBake& bake, bool keep_pixels) {
    if (!bake_fits(atlas, bake)) return;
    atlas->ClearTexData();
    set_layout(atlas, layout_of(bake));
    if (keep_pixels) {
        atlas->TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(bake.pixels.size()));
        std::memcpy(atlas->TexPixelsAlpha8, bake.pixels.data(), bake.pixels.size());
    } else {
        atlas->TexPixelsAlpha8 = bake.pixels.data();
    }
    // As the toolkit's own bake sets its fonts up: the first face of a font
    // gives its metrics, the merged ones add glyphs on the same baseline.
    for (int i = 0; i < atlas->ConfigData.Size; ++i) {
        ImFontConfig& cfg = atlas->ConfigData[i];
        const BakedFace& face = bake.faces[static_cast<std::size_t>(i)];
        cfg.SizePixels = face.size_pixels;
        if (face.glyphs.empty() || cfg.DstFont == nullptr) continue;
        ImFont* font = cfg.DstFont;
        ImFontAtlasBuildSetupFont(atlas, font, &cfg, face.ascent, face.descent);
        const float dx = cfg.GlyphOffset.x;
        const float dy = cfg.GlyphOffset.y + IM_ROUND(font->Ascent);
        for (const BakedGlyph& g : face.glyphs) {
            font->AddGlyph(&cfg, static_cast<ImWchar>(g.codepoint), g.x0 + dx, g.y0 + dy, g.x1 + dx, g.y1 + dy, g.u0,
                           g.v0, g.u1, g.v1, g.advance);
        }
    }
    // The white pixel and the line ends into the pixels, the lookup tables.
    ImFontAtlasBuildFinish(atlas);
    if (!keep_pixels) atlas->TexPixelsAlpha8 = nullptr;
    if (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().Fonts == atlas) {
        ImGui::GetIO().FontGlobalScale = 1.0f / bake.scale;
    }
}

void draw_own_rects(ImFontAtlas* atlas, AtlasBake& bake) {
    if (!bake_fits(atlas, bake)) return;
    // The toolkit draws them into the atlas's pixels where the atlas says
    // they are: the bake's layout for that moment, the atlas's own after.
    const AtlasLayout in_use = layout_of(atlas);
    const ImVec2 white = atlas->TexUvWhitePixel;
    ImVec4 lines[IM_ARRAYSIZE(atlas->TexUvLines)];
    std::copy(std::begin(atlas->TexUvLines), std::end(atlas->TexUvLines), lines);
    unsigned char* const pixels = atlas->TexPixelsAlpha8;
    const bool ready = atlas->TexReady;

    set_layout(atlas, layout_of(bake));
    atlas->TexPixelsAlpha8 = bake.pixels.data();
    ImFontAtlasBuildFinish(atlas);

    atlas->TexPixelsAlpha8 = pixels;
    atlas->TexReady = ready;
    set_layout(atlas, in_use);
    atlas->TexUvWhitePixel = white;
    std::copy(std::begin(lines), std::end(lines), atlas->TexUvLines);
}

// ---- the window's fonts -------------------------------------------------------

struct WindowFonts::Flight {
    float serves = 1.0f;  // the window's scale it is for
    mutable std::mutex mu;
    mutable std::condition_variable done_cv;
    bool done = false;
    AtlasBake bake;
};

struct WindowFonts::Upload {
    AtlasBake bake;
    float serves = 1.0f;
    ImTextureID texture = nullptr;
    int next_row = 0;  // the rows above it are on the GPU
};

namespace {

constexpr float SAME_SCALE = 1e-4f;
bool same_scale(float a, float b) { return std::fabs(a - b) < SAME_SCALE; }
// The next try when the driver refused a texture.
constexpr float REFUSED_STEP = 0.75f;

void start_bake_thread(std::function<void()> bake) {
    if (!start_named_thread("vorna-fonts", bake)) bake();
}

std::string size_text(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

void log_refused_texture(int width, int height) {
    log_line("fonts: the driver refused a " + size_text(width, height) +
             " font texture; baking for fewer pixels per point");
}

}  // namespace

WindowFonts::WindowFonts(ImGuiContext* ctx, FontTextureStore& store, int side_limit, BakeStarter start)
    : ctx_(ctx),
      store_(store),
      side_limit_(std::clamp(side_limit, 1, MAX_ATLAS_SIDE)),
      start_(start ? std::move(start) : BakeStarter(&start_bake_thread)) {}

WindowFonts::~WindowFonts() {
    if (upload_ != nullptr) store_.release(upload_->texture);
    if (texture_ != nullptr) store_.release(texture_);
}

float WindowFonts::scale() const {
    ScopedImGuiContext scope(ctx_);
    return atlas_scale(ImGui::GetIO().Fonts);
}

void WindowFonts::use_texture(ImTextureID texture) {
    ImGui::GetIO().Fonts->SetTexID(texture);
    if (texture_ != nullptr && texture_ != texture) store_.release(texture_);
    texture_ = texture;
}

bool WindowFonts::upload_now() {
    ScopedImGuiContext scope(ctx_);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    use_atlas_bake(atlas, side_limit_);
    // A bake on its way was planned from the fonts this replaces.
    if (upload_ != nullptr) {
        store_.release(upload_->texture);
        upload_.reset();
    }
    const float asked = atlas_scale(atlas);
    for (;;) {
        if (!atlas->IsBuilt() || atlas->TexPixelsAlpha8 == nullptr || atlas->TexWidth > side_limit_ ||
            atlas->TexHeight > side_limit_) {
            atlas->ClearTexData();
            if (!atlas->Build()) {
                log_line("fonts: no bake fits a " + size_text(side_limit_, side_limit_) + " texture");
                return false;
            }
        }
        const int w = atlas->TexWidth, h = atlas->TexHeight;
        if (const auto texture = store_.create(w, h)) {
            if (store_.update_rows(*texture, atlas->TexPixelsAlpha8, w, 0, h)) {
                use_texture(*texture);
                break;
            }
            store_.release(*texture);
        }
        const float lower = atlas_scale(atlas) * REFUSED_STEP;
        log_refused_texture(w, h);
        if (lower < MIN_BAKE_SCALE) return false;
        set_atlas_scale(atlas, lower);
    }
    atlas->ClearTexData();  // the GPU holds it now
    ImGui::GetIO().FontGlobalScale = 1.0f / atlas_scale(atlas);
    baked_for_ = asked;
    if (wanted_ == 0.0f) wanted_ = asked;
    return true;
}

void WindowFonts::start_bake(float scale, float serves) {
    ScopedImGuiContext scope(ctx_);
    std::shared_ptr<const AtlasPlan> plan = plan_bake(ImGui::GetIO().Fonts, scale, side_limit_);
    auto flight = std::make_shared<Flight>();
    flight->serves = serves;
    flight_ = flight;
    start_([plan, flight] {
        AtlasBake bake = bake_atlas(*plan);
        {
            std::lock_guard lock(flight->mu);
            flight->bake = std::move(bake);
            flight->done = true;
        }
        flight->done_cv.notify_all();
    });
}

void WindowFonts::refused(const AtlasBake& bake, float serves) {
    log_refused_texture(bake.width, bake.height);
    const float lower = bake.scale * REFUSED_STEP;
    if (lower >= MIN_BAKE_SCALE) {
        start_bake(lower, serves);
    } else {
        baked_for_ = serves;  // the fonts in use are as good as it gets
    }
}

void WindowFonts::follow(float scale) {
    wanted_ = scale;
    if (baking()) return;  // poll() starts the next bake when this one is through
    catch_up();
}

void WindowFonts::catch_up() {
    if (!same_scale(baked_for_, wanted_)) start_bake(wanted_, wanted_);
}

void WindowFonts::wait_for_bake() const {
    const std::shared_ptr<Flight> flight = flight_;
    if (flight == nullptr) return;
    std::unique_lock lock(flight->mu);
    flight->done_cv.wait(lock, [&] { return flight->done; });
}

bool WindowFonts::poll() {
    ScopedImGuiContext scope(ctx_);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (upload_ == nullptr) {
        if (flight_ == nullptr) return false;
        {
            std::lock_guard lock(flight_->mu);
            if (!flight_->done) return false;
        }
        const std::shared_ptr<Flight> flight = std::exchange(flight_, nullptr);
        AtlasBake& bake = flight->bake;
        // The window moved on, or its fonts were installed anew, meanwhile.
        if (!same_scale(flight->serves, wanted_) || (bake.ok && !bake_fits(atlas, bake))) {
            catch_up();
            return false;
        }
        if (!bake.ok) {
            log_line("fonts: no bake for " + std::to_string(flight->serves) + " pixels per point fits a " +
                     size_text(side_limit_, side_limit_) + " texture; the fonts stay as they are");
            baked_for_ = flight->serves;
            return false;
        }
        const std::optional<ImTextureID> texture = store_.create(bake.width, bake.height);
        if (!texture) {
            refused(bake, flight->serves);
            return false;
        }
        draw_own_rects(atlas, bake);
        upload_ = std::make_unique<Upload>();
        upload_->bake = std::move(bake);
        upload_->serves = flight->serves;
        upload_->texture = *texture;
    }

    Upload& up = *upload_;
    if (!same_scale(up.serves, wanted_) || !bake_fits(atlas, up.bake)) {
        store_.release(up.texture);
        upload_.reset();
        catch_up();
        return false;
    }
    const AtlasBake& bake = up.bake;
    const int band = static_cast<int>(std::max<std::size_t>(1, FONT_UPLOAD_BAND_BYTES / static_cast<std::size_t>(bake.width)));
    const int last = std::min(up.next_row + band, bake.height);
    if (!store_.update_rows(up.texture, bake.pixels.data(), bake.width, up.next_row, last)) {
        store_.release(up.texture);
        const std::unique_ptr<Upload> failed = std::move(upload_);
        refused(failed->bake, failed->serves);
        return false;
    }
    up.next_row = last;
    if (up.next_row < bake.height) return false;
    return swap_in(up);
}

bool WindowFonts::swap_in(Upload& up) {
    apply_bake(ImGui::GetIO().Fonts, up.bake, false);
    use_texture(up.texture);
    baked_for_ = up.serves;
    upload_.reset();
    return true;
}

}  // namespace vorna::ui
