// The system font, read from its file with FreeType so that the machine's font configuration never
// picks another, and the metrics that dialog units are made of.
#include "draw.h"
#include "system_font.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pm::draw {
namespace {

constexpr double kPixelsPerEm = 12.0;

// The face of the font file, or, when the file is gone, the family by name, so that a program
// still shows its texts.
cairo_font_face_t* LoadFace()
{
    static FT_Library library = nullptr; // kept, with the face, for the process's whole run
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, PM_SYSTEM_FONT_FILE, 0, &face) == 0)
        return cairo_ft_font_face_create_for_ft_face(face, 0);
    std::fprintf(stderr, "pm: the system font %s cannot be read; texts are drawn in another font\n",
                 PM_SYSTEM_FONT_FILE);
    return cairo_toy_font_face_create("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

cairo_scaled_font_t* LoadSystemFont()
{
    cairo_font_face_t* font_face = LoadFace();
    cairo_matrix_t size, identity;
    cairo_matrix_init_scale(&size, kPixelsPerEm, kPixelsPerEm);
    cairo_matrix_init_identity(&identity);
    // Fixed options, not the machine's: grey antialiasing, light hinting, whole-pixel advances.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    cairo_scaled_font_t* font = cairo_scaled_font_create(font_face, &size, &identity, options);
    cairo_font_options_destroy(options);
    cairo_font_face_destroy(font_face);
    return font;
}

FontMetrics Measure(cairo_scaled_font_t* font)
{
    cairo_font_extents_t fe;
    cairo_scaled_font_extents(font, &fe);
    FontMetrics m;
    m.ascent = static_cast<int>(std::lround(fe.ascent));
    m.descent = static_cast<int>(std::lround(fe.descent));
    m.height = m.ascent + m.descent;
    cairo_text_extents_t te;
    cairo_scaled_font_text_extents(font, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &te);
    m.average_width = static_cast<int>(std::lround(te.x_advance / 52.0));

    // The face's own underline, kept inside the descent so that it never touches the next line.
    if (FT_Face face = cairo_ft_scaled_font_lock_face(font)) {
        const double per_unit = kPixelsPerEm / face->units_per_EM;
        m.underline_offset = static_cast<int>(std::lround(-face->underline_position * per_unit));
        m.underline_thickness = static_cast<int>(std::lround(face->underline_thickness * per_unit));
        cairo_ft_scaled_font_unlock_face(font);
    }
    if (m.underline_thickness < 1)
        m.underline_thickness = 1;
    if (m.underline_offset < 1)
        m.underline_offset = 1;
    if (m.underline_offset + m.underline_thickness > m.descent)
        m.underline_offset = std::max(1, m.descent - m.underline_thickness);
    return m;
}

} // namespace

cairo_scaled_font_t* SystemScaledFont()
{
    static cairo_scaled_font_t* const font = LoadSystemFont(); // for the process's whole run
    return font;
}

const FontMetrics& SystemFont()
{
    static const FontMetrics metrics = Measure(SystemScaledFont());
    return metrics;
}

LONG DialogToPixelsX(LONG units)
{
    return static_cast<LONG>(std::lround(static_cast<double>(units) * SystemFont().average_width / 4.0));
}

LONG DialogToPixelsY(LONG units)
{
    return static_cast<LONG>(std::lround(static_cast<double>(units) * SystemFont().height / 8.0));
}

} // namespace pm::draw
