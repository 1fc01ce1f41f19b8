#include "main/ui/widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zel_launcher::ui {

namespace {

// Set by a visible spinner and cleared by take_animation_request. A plain bool, so both must run
// on the same thread.
bool g_animating = false;

// --- Keyboard focus on ImGui 1.86 ---------------------------------------------------------------
// ImGui's keyboard navigation does the work: Tab stops at items flagged Inputable, in the order
// they are submitted, and scrolls the stop into view. What that version lacks is made up here:
// Tab from a button (nothing active) would start over at the first item, and a Tab leaves the
// focus unshown (both fixed once a frame, before the first of these widgets is submitted); Tab
// does not go on from a focused item that became disabled; Enter only "inputs" the focused
// item, which a button ignores.
struct KeyboardFocus {
    const ImGuiContext* context = nullptr;
    int frame = -1;           // the frame of `context` the fix-ups last ran in
    int focused_drawn = -1;   // the last frame that drew the focused item
    ImGuiID placed = 0;       // the item the user last put the focus on (ImGui's own first
                              // pick, when a window appears, is no one's)
    bool hide_frame = false;  // this frame's Tab starts showing the focus, on its next item
    int arrivals = 0;         // how often the focus moved onto one of these widgets
};
KeyboardFocus g_focus;

bool tabbing() {
    const ImGuiContext& g = *GImGui;
    return g.NavMoveScoringItems && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing);
}

void follow_keyboard() {
    ImGuiContext& g = *GImGui;
    if (g_focus.context == &g && g_focus.frame == g.FrameCount) return;
    if (g_focus.context != &g) {
        g_focus = KeyboardFocus{&g};
        // Forgotten with the context: the next one may well be made at the same address.
        ImGuiContextHook forget;
        forget.Type = ImGuiContextHookType_Shutdown;
        forget.Callback = [](ImGuiContext*, ImGuiContextHook*) { g_focus = KeyboardFocus{}; };
        ImGui::AddContextHook(&g, &forget);
    }
    g_focus.frame = g.FrameCount;
    g_focus.hide_frame = false;
    if (!tabbing()) return;
    // From the item the user put the focus on, while it is still there (a screen change leaves
    // a stale one, from which Tab starts over).
    if (g.NavTabbingDir == 0 && g.NavId != 0 && g.NavId == g_focus.placed &&
        g_focus.focused_drawn == g.FrameCount - 1)
        g.NavTabbingDir = +1;
    // From now on the focus is shown, as after an arrow key; the pointer's hover waits until
    // the pointer moves. A focus that was hidden so far stays so until it has moved on.
    g_focus.hide_frame = g.NavDisableHighlight;
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
}

// The item was just added. Whether it holds the keyboard focus and shows it; notes where the
// focus is for the next frame's Tab.
bool shows_focus(ImGuiID id) {
    ImGuiContext& g = *GImGui;
    if (g.NavJustMovedToId == id) ++g_focus.arrivals;
    if (g.NavId != id) return false;
    g_focus.focused_drawn = g.FrameCount;
    // Shown, or clicked (a click focuses without showing it).
    if (!g.NavDisableHighlight || g.ActiveId == id) g_focus.placed = id;
    return !g.NavDisableHighlight && !g_focus.hide_frame;
}

// The focused item was disabled under the focus (it started a launch): Tab goes on from its
// place as from an enabled one, which ImGui does not consider.
void tab_from_disabled(ImGuiID id) {
    ImGuiContext& g = *GImGui;
    if (g.NavId != id || !tabbing()) return;
    if (g.NavTabbingDir == +1) {
        g.NavTabbingCounter = 1;  // the next stop is the result
    } else if (g.NavTabbingDir == -1 && g.NavMoveResultLocal.ID != 0) {
        g.NavMoveScoringItems = false;  // the stop before it is
        g.NavAnyRequest = g.NavInitRequest;
    }
}

// Enter (or the keypad's) on the focused item. The Enter that a Tab's arrival simulates to put
// a text field into editing is not a press.
bool enter_on(ImGuiID id) {
    const ImGuiContext& g = *GImGui;
    if (g.NavActivateInputId == id && !(g.NavActivateFlags & ImGuiActivateFlags_TryToPreserveState))
        return true;
    return g.NavId == id && !g.NavDisableHighlight && g.ActiveId == 0 &&
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

ImVec2 operator+(ImVec2 a, ImVec2 b) {
    return ImVec2(a.x + b.x, a.y + b.y);
}
ImVec2 operator-(ImVec2 a, ImVec2 b) {
    return ImVec2(a.x - b.x, a.y - b.y);
}
ImVec2 scaled(ImVec2 points) {
    return ImVec2(pt(points.x), pt(points.y));
}
ImVec2 floor2(ImVec2 v) {
    return ImVec2(std::floor(v.x), std::floor(v.y));
}

void draw_box(ImDrawList* dl, ImVec2 min, ImVec2 max, std::optional<Rgb> fill,
              std::optional<Stroke> border, float rounding) {
    const float r = pt(rounding);
    if (fill) dl->AddRectFilled(min, max, col(*fill), r);
    if (border && border->width > 0.0f)
        dl->AddRect(min, max, col(border->color), r, 0, pt(border->width));
}

// The wrap width of a notice text, and the text's size.
ImVec2 notice_text_size(const NoticeLook& look, const std::string& status, bool busy,
                        float max_width_px, float* wrap) {
    float w = max_width_px - 2 * pt(look.margin.x);
    if (busy) w -= pt(look.spinner_points) + ImGui::GetStyle().ItemSpacing.x;
    *wrap = std::max(w, pt(40));
    want_glyphs(status);
    ImFont* f = font(TextSize::Small);
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, *wrap, status.data(),
                            status.data() + status.size());
}

// The meter line: the bar, then its text, indented to stand under the notice text; then the
// action's button.
constexpr float kMeterBarWidth = 240;  // points
constexpr float kMeterBarHeight = 4;
constexpr TextSize kMeterText = TextSize::Caption;
const ButtonLook kMeterAction{.caption_size = kMeterText,
                              .text = palette::kMutedText,
                              .fill = std::nullopt,
                              .border = std::nullopt,
                              .rounding = 5,
                              .min_size = ImVec2(0, 0),
                              .transparent = false,
                              .padding = ImVec2(8, 2)};

struct MeterLayout {
    ImVec2 size;      // the whole line
    float text_room;  // the width the text stands in
};

// The line's layout within max_width_px, the width of the box's content.
MeterLayout meter_layout(const NoticeMeter& meter, float indent, float max_width_px) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const ImVec2 text = text_size(kMeterText, meter.text);
    float w = indent;
    if (meter.fraction) w += std::round(pt(kMeterBarWidth)) + spacing;
    float h = std::max(text.y, std::round(pt(kMeterBarHeight)));
    float room = text.x;
    if (meter.action) {
        const ImVec2 button = button_size(meter.action, kMeterAction);
        h = std::max(h, button.y);
        const float others = w + spacing + button.x;
        // The room shrinks to what the box allows, never below the text itself.
        room = std::max(text.x,
                        std::min(text_size(kMeterText, meter.widest).x, max_width_px - others));
        w = others;
    }
    return {ImVec2(w + room, h), room};
}

// The focus frame: a ring in the accent colour a little outside the item, following its
// corners; full strength also on a faded (disabled) item.
void focus_frame(ImDrawList* dl, const ImRect& item, float rounding_px) {
    const float gap = std::round(pt(2));
    const float width = std::max(1.0f, std::round(pt(2)));
    const ImVec2 out(gap + width, gap + width);
    // AddRect strokes half a pixel inside the corners it is given: the ring covers whole pixels.
    const ImVec2 inset(width * 0.5f - 0.5f, width * 0.5f - 0.5f);
    const ImVec2 min = floor2(ImVec2(item.Min.x - out.x, item.Min.y - out.y)) + inset;
    const ImVec2 max = floor2(ImVec2(item.Max.x + out.x, item.Max.y + out.y)) +
                       ImVec2(-inset.x - 1.0f, -inset.y - 1.0f);
    dl->AddRect(min, max, ImGui::ColorConvertFloat4ToU32(rgb(palette::kAccent)),
                rounding_px > 0.0f ? rounding_px + gap + width * 0.5f : 0.0f, 0, width);
}

}  // namespace

void configure_keyboard(ImGuiIO& io) {
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

void space(float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::round(pt(points)));
}

ImVec2 text_size(TextSize size, std::string_view text) {
    want_glyphs(text);
    ImFont* f = font(size);
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void label(TextSize size, Rgb color, std::string_view text) {
    want_glyphs(text);
    ImGui::PushFont(font(size));
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(color));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void wrapped_label(TextSize size, Rgb color, std::string_view text, float width_px) {
    want_glyphs(text);
    ImGui::PushFont(font(size));
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(color));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width_px);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void centered_label(TextSize size, Rgb color, std::string_view text, float width_px) {
    const float w = text_size(size, text).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::floor(std::max(0.0f, (width_px - w) * 0.5f)));
    label(size, color, text);
}

void separator(float width_px) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = pt(6);
    const float y = std::floor(p.y + h * 0.5f) + 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, y), ImVec2(p.x + width_px, y),
                                        ImGui::GetColorU32(ImGuiCol_Separator), pt(1));
    // Drawing on the draw list does not move the layout; the Dummy claims the space.
    ImGui::Dummy(ImVec2(width_px, h));
}

ImVec2 box_size(const BoxLook& look, ImVec2 content_px) {
    return ImVec2(content_px.x + 2 * pt(look.margin.x), content_px.y + 2 * pt(look.margin.y));
}

FramedBox::FramedBox(const BoxLook& look, std::optional<float> content_width_px)
    : look_(look), content_width_(content_width_px), focus_arrivals_(g_focus.arrivals) {
    origin_ = floor2(ImGui::GetCursorScreenPos());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    splitter_.Split(dl, 2);
    splitter_.SetCurrentChannel(dl, 1);
    ImGui::SetCursorScreenPos(origin_ + scaled(look_.margin));
    ImGui::BeginGroup();
}

FramedBox::~FramedBox() {
    ImGui::EndGroup();
    const ImVec2 inner_min = origin_ + scaled(look_.margin);
    const ImVec2 inner_max = ImGui::GetItemRectMax();
    ImVec2 content(std::max(0.0f, inner_max.x - inner_min.x),
                   std::max(0.0f, inner_max.y - inner_min.y));
    if (content_width_) content.x = *content_width_;
    const ImVec2 size = floor2(box_size(look_, content) + ImVec2(0.5f, 0.5f));

    ImDrawList* dl = ImGui::GetWindowDrawList();
    splitter_.SetCurrentChannel(dl, 0);
    draw_box(dl, origin_, origin_ + size, look_.fill, look_.border, look_.rounding);
    splitter_.Merge(dl);

    ImGui::SetCursorScreenPos(origin_);
    ImGui::Dummy(size);
    if (look_.follows_focus && g_focus.arrivals != focus_arrivals_)
        ImGui::ScrollToRectEx(ImGui::GetCurrentWindow(), ImRect(origin_, origin_ + size),
                              ImGuiScrollFlags_KeepVisibleEdgeY);
}

FramedBox centered_card(float content_width_px) {
    static const BoxLook kCard{.fill = palette::kBoxFill,
                               .border = {.width = 1.0f, .color = palette::kBoxBorder},
                               .rounding = 14,
                               .margin = ImVec2(28, 28)};
    const float avail = ImGui::GetContentRegionAvail().x;
    const float outer = box_size(kCard, ImVec2(content_width_px, 0)).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::floor(std::max(0.0f, (avail - outer) * 0.5f)));
    return FramedBox(kCard, content_width_px);
}

// Keeps two edges that move towards each other as items are placed. Nothing stops them from
// crossing, so the caller sizes or clips the contents. Each place call only moves the cursor: draw
// the item of that size right after it, and finish with end().
Row::Row(float width_px, float height_px)
    : origin_(floor2(ImGui::GetCursorScreenPos())),
      width_(width_px),
      height_(height_px),
      left_(origin_.x),
      right_(origin_.x + width_px) {}

void Row::place_left(ImVec2 size) {
    ImGui::SetCursorScreenPos(floor2(ImVec2(left_, origin_.y + (height_ - size.y) * 0.5f)));
    left_ += size.x + ImGui::GetStyle().ItemSpacing.x;
}

void Row::place_right(ImVec2 size) {
    // The gap is taken after the item, so the first one touches the right edge: in a 500 px row
    // with spacing 8, a 60 px item starts at 440 and a 130 px one after it at 302.
    right_ -= size.x;
    ImGui::SetCursorScreenPos(floor2(ImVec2(right_, origin_.y + (height_ - size.y) * 0.5f)));
    right_ -= ImGui::GetStyle().ItemSpacing.x;
}

// Takes points, unlike the place calls; a distance already in pixels has to be divided by
// ui_scale() first.
void Row::skip_left(float points) {
    left_ += pt(points);
}

// Widgets leave the cursor at different heights, so the row returns to its origin and claims its
// full size at once.
void Row::end() {
    ImGui::SetCursorScreenPos(origin_);
    ImGui::Dummy(ImVec2(width_, height_));
}

ImVec2 button_size(std::string_view caption, const ButtonLook& look) {
    const ImVec2 text = text_size(look.caption_size, caption);
    const ImVec2 pad = look.padding ? scaled(*look.padding) : ImGui::GetStyle().FramePadding;
    return floor2(ImVec2(std::max(text.x + 2 * pad.x, pt(look.min_size.x)) + 0.5f,
                         std::max(text.y + 2 * pad.y, pt(look.min_size.y)) + 0.5f));
}

bool button(const char* id, std::string_view caption, const ButtonLook& look, bool enabled) {
    follow_keyboard();
    ImGui::BeginDisabled(!enabled);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID gid = window->GetID(id);
    const ImVec2 size = button_size(caption, look);
    const ImVec2 pos = floor2(window->DC.CursorPos);
    const ImRect bb(pos, pos + size);
    ImGui::ItemSize(size);
    bool pressed = false;
    const bool visible = ImGui::ItemAdd(bb, gid, nullptr, ImGuiItemFlags_Inputable);
    if (!enabled) tab_from_disabled(gid);
    if (visible) {
        bool hovered = false, held = false;
        // The focus alone does not look like the pointer's hover: its frame shows it.
        pressed =
            ImGui::ButtonBehavior(bb, gid, &hovered, &held, ImGuiButtonFlags_NoHoveredOnFocus) ||
            enter_on(gid);
        // The theme's look of the state, unless the button brings its own.
        std::optional<Rgb> fill = look.fill;
        std::optional<Stroke> border = look.border;
        if (!fill)
            fill = held ? palette::kAccent : hovered ? palette::kHoverFill : palette::kBoxFill;
        if (look.transparent) fill.reset();
        if (!border) {
            if (held)
                border.reset();
            else
                border = Stroke{1.0f, hovered ? palette::kHoverBorder : palette::kBoxBorder};
        }
        draw_box(window->DrawList, bb.Min, bb.Max, fill, border, look.rounding);
        ImFont* f = font(look.caption_size);
        const ImVec2 text = text_size(look.caption_size, caption);
        const ImVec2 at = floor2(
            ImVec2(bb.Min.x + (size.x - text.x) * 0.5f, bb.Min.y + (size.y - text.y) * 0.5f));
        window->DrawList->AddText(f, f->FontSize, at, col(look.text), caption.data(),
                                  caption.data() + caption.size());
        if (hovered && enabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (shows_focus(gid)) focus_frame(window->DrawList, bb, pt(look.rounding));
    } else {
        shows_focus(gid);
    }
    ImGui::EndDisabled();
    return pressed && enabled;
}

bool link(const char* id, TextSize caption_size, std::string_view caption) {
    follow_keyboard();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID gid = window->GetID(id);
    const ImVec2 size = text_size(caption_size, caption);
    const ImVec2 pos = floor2(window->DC.CursorPos);
    const ImRect bb(pos, pos + size);
    ImGui::ItemSize(size);
    if (!ImGui::ItemAdd(bb, gid, nullptr, ImGuiItemFlags_Inputable)) {
        shows_focus(gid);
        return false;
    }
    bool hovered = false, held = false;
    const bool pressed =
        ImGui::ButtonBehavior(bb, gid, &hovered, &held, ImGuiButtonFlags_NoHoveredOnFocus) ||
        enter_on(gid);
    ImFont* f = font(caption_size);
    const ImU32 c = col(palette::kLink);
    window->DrawList->AddText(f, f->FontSize, pos, c, caption.data(),
                              caption.data() + caption.size());
    if (hovered) {
        const float y = std::floor(bb.Max.y) - 0.5f;
        window->DrawList->AddLine(ImVec2(bb.Min.x, y), ImVec2(bb.Max.x, y), c, pt(1));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (shows_focus(gid)) {
        const float pad = std::round(pt(2));
        focus_frame(window->DrawList, ImRect(bb.Min - ImVec2(pad, 0), bb.Max + ImVec2(pad, 0)),
                    pt(3));
    }
    return pressed;
}

bool text_field(const char* id, std::string* value, const char* hint, float width_px,
                bool password) {
    follow_keyboard();
    ImGui::PushFont(password ? password_font() : font(TextSize::Body));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pt(10), pt(9)));
    ImGui::SetNextItemWidth(width_px);
    // ImGui's own focus rectangle gives way to the launcher's frame.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const bool hide_highlight = std::exchange(window->DC.NavHideHighlightOneFrame, true);
    ImGui::InputTextWithHint(id, hint, value, password ? ImGuiInputTextFlags_Password : 0);
    window->DC.NavHideHighlightOneFrame = hide_highlight;
    // Typed or pasted characters; a password is drawn as bullets only.
    want_glyphs(hint);
    if (!password) want_glyphs(*value);
    const bool deactivated = ImGui::IsItemDeactivated();
    // ImGui has one border colour for all frames; the field's own border shows hover and focus.
    if (ImGui::IsItemActive() || ImGui::IsItemHovered()) {
        const Rgb c = ImGui::IsItemActive() ? palette::kFocusBorder : palette::kHoverBorder;
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            col(c), ImGui::GetStyle().FrameRounding, 0, pt(1));
    }
    if (shows_focus(ImGui::GetItemID()))
        focus_frame(window->DrawList, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()),
                    ImGui::GetStyle().FrameRounding);
    ImGui::PopStyleVar();
    ImGui::PopFont();
    return deactivated;
}

void spinner(float points) {
    const float d = std::round(pt(points));
    const ImVec2 pos = floor2(ImGui::GetCursorScreenPos());
    ImGui::Dummy(ImVec2(d, d));
    // A spinner out of view leaves the flag alone and so asks for no animation.
    if (!ImGui::IsItemVisible()) return;
    g_animating = true;
    const float thickness = std::max(1.0f, d / 8.0f);
    // Half the stroke is taken off the radius so the arc stays inside its square: for d = 13 the
    // stroke is 1.625 and the radius 5.6875, which puts the outer edge at 6.5.
    const float r = d * 0.5f - thickness * 0.5f;
    const ImVec2 center(pos.x + d * 0.5f, pos.y + d * 0.5f);
    // Six radians a second is a little under one turn; the arc covers three quarters of the
    // circle.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(center, r, start, start + IM_PI * 1.5f, 24);
    dl->PathStroke(col(palette::kWhite), 0, thickness);
}

// Reads and clears in one step, so a second call returns false until a spinner is drawn again.
bool take_animation_request() {
    return std::exchange(g_animating, false);
}

// Gives the height notice_box will take for the same arguments, so the library can size its list
// before the box is drawn. A 14 px text with a 13 px spinner and 8 px margins gives 14 + 16 = 30.
float notice_height(const NoticeLook& look, const std::string& status, bool busy,
                    float max_width_px, const NoticeMeter* meter) {
    float wrap = 0;
    const ImVec2 text = notice_text_size(look, status, busy, max_width_px, &wrap);
    float h = status.empty() ? 0.0f : text.y;
    if (busy) h = std::max(h, std::round(pt(look.spinner_points)));
    if (meter)
        h += ImGui::GetStyle().ItemSpacing.y +
             meter_layout(*meter, 0, max_width_px - 2 * pt(look.margin.x)).size.y;
    return std::floor(h + 2 * pt(look.margin.y) + 0.5f);
}

bool notice_box(const NoticeLook& look, const std::string& status, bool is_error, bool busy,
                float max_width_px, const NoticeMeter* meter) {
    float wrap = 0;
    const ImVec2 text = notice_text_size(look, status, busy, max_width_px, &wrap);
    const float spin = std::round(pt(look.spinner_points));
    float w = status.empty() ? 0.0f : text.x;
    if (busy) w += spin + (status.empty() ? 0.0f : ImGui::GetStyle().ItemSpacing.x);
    float h = status.empty() ? 0.0f : text.y;
    if (busy) h = std::max(h, spin);

    const BoxLook box{
        .fill = is_error ? palette::kErrorFill : look.normal_fill,
        .border =
            Stroke{.width = 1.0f, .color = is_error ? palette::kErrorBorder : palette::kBoxBorder},
        .rounding = look.rounding,
        .margin = look.margin};
    FramedBox frame(box);
    Row row(w, h);
    if (busy) {
        row.place_left(ImVec2(spin, spin));
        spinner(look.spinner_points);
    }
    if (!status.empty()) {
        row.place_left(ImVec2(text.x, text.y));
        ImGui::PushFont(font(TextSize::Small));
        ImGui::PushStyleColor(ImGuiCol_Text,
                              rgb(is_error ? palette::kAccent : palette::kLightText));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
        ImGui::TextUnformatted(status.data(), status.data() + status.size());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    row.end();

    bool clicked = false;
    if (meter) {
        const float indent = busy ? spin + ImGui::GetStyle().ItemSpacing.x : 0.0f;
        const MeterLayout layout =
            meter_layout(*meter, indent, max_width_px - 2 * pt(look.margin.x));
        Row line(layout.size.x, layout.size.y);
        line.skip_left(indent / ui_scale());
        if (meter->fraction) {
            const ImVec2 bar(std::round(pt(kMeterBarWidth)), std::round(pt(kMeterBarHeight)));
            line.place_left(bar);
            const ImVec2 at = floor2(ImGui::GetCursorScreenPos());
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const float r = bar.y * 0.5f;
            dl->AddRectFilled(at, at + bar, col(palette::kBoxBorder), r);
            const float filled = std::round(bar.x * std::clamp(*meter->fraction, 0.0f, 1.0f));
            if (filled > 0.0f)
                dl->AddRectFilled(at, at + ImVec2(std::max(filled, bar.y), bar.y),
                                  col(palette::kAccent), r);
            ImGui::Dummy(bar);
        }
        line.place_left(text_size(kMeterText, meter->text));
        label(kMeterText, palette::kMutedText, meter->text);
        if (meter->action) {
            line.place_right(button_size(meter->action, kMeterAction));
            clicked = button("##meter-action", meter->action, kMeterAction);
        }
        line.end();
    }
    return clicked;
}

}  // namespace zel_launcher::ui
