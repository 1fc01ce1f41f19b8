#pragma once
// The few widgets the screens need beyond what ImGui offers: framed boxes sized by their
// content, buttons with their own fill and stroke, rows whose items are centred vertically,
// the spinner. Lengths are logical points unless a name says pixels; text comes in the named
// sizes of main/fonts.hpp.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "main/fonts.hpp"
#include "main/theme.hpp"

namespace zel_launcher::ui {

struct Stroke {
    float width = 1.0f;
    Rgb color;
};

// Empty space below the previous item, on top of the item spacing.
void space(float points);
// Size in pixels of one line of text at the given size.
ImVec2 text_size(TextSize size, std::string_view text);
// A text item at the cursor.
void label(TextSize size, Rgb color, std::string_view text);
// A text item broken into lines no wider than width_px (pixels).
void wrapped_label(TextSize size, Rgb color, std::string_view text, float width_px);
// A text item centred in the given width (pixels), starting at the cursor's x.
void centered_label(TextSize size, Rgb color, std::string_view text, float width_px);
// A horizontal line across width_px, in 6 points of height.
void separator(float width_px);

// A box with fill, border and rounding around whatever is drawn between construction and
// destruction. The content starts at the cursor plus the margin; the box takes the content's
// size, or content_width_px in width when given, and becomes one item of the layout.
struct BoxLook {
    Rgb fill;
    Stroke border;
    float rounding;
    ImVec2 margin;  // points
    // The scroll area brings the whole box into view when the keyboard focus moves to an item
    // inside it (one frame later than ImGui brings that item alone).
    bool follows_focus = false;
};
class FramedBox {
  public:
    FramedBox(const BoxLook& look, std::optional<float> content_width_px = std::nullopt);
    ~FramedBox();
    FramedBox(const FramedBox&) = delete;
    FramedBox& operator=(const FramedBox&) = delete;
    // Content width in pixels, when fixed.
    float content_width() const { return content_width_.value_or(0.0f); }

  private:
    BoxLook look_;
    std::optional<float> content_width_;
    ImVec2 origin_;
    ImDrawListSplitter splitter_;
    int focus_arrivals_;
};
// Outer size in pixels of a box whose content has the given pixel size.
ImVec2 box_size(const BoxLook& look, ImVec2 content_px);

// A card standing alone on a screen (the sign-in form, the empty library's message), in the look
// such cards share: content_width_px wide, centred across what is left of the line.
FramedBox centered_card(float content_width_px);

// Keyboard focus: Tab and Shift+Tab go through the text fields, the buttons and the links in the
// order they are drawn, skipping disabled ones; Enter or Space presses the focused button or
// link; a frame in the accent colour shows the focus while it came from the keyboard (a click
// hides it again). The toolkit settings this relies on:
void configure_keyboard(ImGuiIO& io);

// A row of items, vertically centred in height_px, placed from the left edge rightwards or
// from the right edge leftwards. Call a place_ function, then submit exactly that item.
class Row {
  public:
    Row(float width_px, float height_px);
    void place_left(ImVec2 size_px);
    void place_right(ImVec2 size_px);
    void skip_left(float points);  // an empty space of the given width
    // Moves the cursor below the row, as if the row were one item.
    void end();

  private:
    ImVec2 origin_;
    float width_, height_;
    float left_, right_;
};

struct ButtonLook {
    TextSize caption_size;
    Rgb text;
    std::optional<Rgb> fill;       // none: the theme's fill of the state
    std::optional<Stroke> border;  // none: the theme's stroke of the state
    float rounding;
    ImVec2 min_size;                               // points
    bool transparent = false;                      // no fill at all
    std::optional<ImVec2> padding = std::nullopt;  // points around the caption; none: the theme's
};
ImVec2 button_size(std::string_view caption, const ButtonLook& look);
// True when clicked. A disabled button is faded and ignores the pointer. id must be unique in
// the current ID scope.
bool button(const char* id, std::string_view caption, const ButtonLook& look, bool enabled = true);

// A link in the theme's link colour; true when clicked.
bool link(const char* id, TextSize caption_size, std::string_view caption);

// A single-line text field bound to value; true when it lost the keyboard focus this frame.
bool text_field(const char* id, std::string* value, const char* hint, float width_px,
                bool password);

// An animated busy indicator of the given diameter.
void spinner(float points);
// Whether something animated was drawn since the last call; the frame loop then keeps drawing.
bool take_animation_request();

// The notice box of a screen: a spinner while busy, then the text, in the normal or the error
// colours.
struct NoticeLook {
    ImVec2 margin;
    float rounding;
    Rgb normal_fill;
    float spinner_points;
};
// A line under the notice text: a thin bar (none while the total is unknown) and a text, and
// when `action` is given a small button of that caption after them. The button stands after
// room for `widest` (or the text, when that is wider), so it keeps its place while the text
// changes.
struct NoticeMeter {
    std::optional<float> fraction;  // 0 to 1
    std::string text;
    const char* action = nullptr;
    std::string widest = {};
};
// True when the meter's action was clicked.
bool notice_box(const NoticeLook& look, const std::string& status, bool is_error, bool busy,
                float max_width_px, const NoticeMeter* meter = nullptr);
// Height in pixels the notice box will take.
float notice_height(const NoticeLook& look, const std::string& status, bool busy,
                    float max_width_px, const NoticeMeter* meter = nullptr);

}  // namespace zel_launcher::ui
