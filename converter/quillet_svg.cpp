// SVG writer: one picture of the family, a row per sequence drawn to a common scale with
// its pairs as arcs (above the row, or below it for pairs that cross others), coloured
// by stack column, with a legend of the columns.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/check.hpp"
#include "converter/quillet.hpp"

namespace {

// Sizes in pixels.
constexpr double kMargin = 12.0;
constexpr double kCharWidth = 7.3;       // of the 12 px monospace font used for names
constexpr double kTitleCharWidth = 7.5;  // of the 13 px sans-serif title, at most
constexpr double kMaxScale = 10.0;       // pixels per residue for short sequences
constexpr double kPlotWidth = 1000;      // width that longer sequences are scaled to
constexpr double kRoundArc = 40.0;       // arcs up to this height are half circles
constexpr double kMaxArc = 130.0;        // the widest arc's height
constexpr double kNameHeight = 18.0;
constexpr double kRulerHeight = 22.0;
constexpr double kRowGap = 14.0;
constexpr double kLegendEntry = 190.0;
constexpr double kLegendLine = 18.0;

struct Layout {
    double scale = kMaxScale;  // pixels per residue
    double left = 0;           // x of the start of every row
    double width = 0;          // of the whole picture
    bool letters = false;      // residues written in the row bar
    double bar = 6;            // height of the row bar
    double widest = 0;         // half the span of the widest pair, in pixels
};

std::string num(double v);
std::string xml_text(const std::string& raw);
std::string column_colour(int column);
int tick_step(double scale);
double arc_height(const Layout& lay, const DrawnPair& d);
std::string title(const Family& family);
std::string draw_legend(const Family& family, const Layout& lay, double& y);
std::string draw_row(const Family& family, const Layout& lay, int i, double& y);

// A coordinate with two decimals.
std::string num(double v) { return strprintf("%.2f", v); }

// Text as XML character data: the markup characters escaped, control characters and
// bytes that are not UTF-8 shown as '?', so that any sequence name gives a valid file.
std::string xml_text(const std::string& raw) {
    std::string out;
    const std::size_t n = raw.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c < 0x80) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else if (c == '"')
                out += "&quot;";
            else if (c == '\'')
                out += "&apos;";
            else if (c < 0x20 || c == 0x7f)
                out += '?';
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A UTF-8 sequence: its length from the lead byte, then continuation bytes, and
        // no overlong form, surrogate or value beyond U+10FFFF.
        std::size_t len = c >= 0xc2 && c <= 0xdf   ? 2
                          : c >= 0xe0 && c <= 0xef ? 3
                          : c >= 0xf0 && c <= 0xf4 ? 4
                                                   : 0;
        bool ok = len > 0 && i + len <= n;
        unsigned long cp = len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
        for (std::size_t k = 1; ok && k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(raw[i + k]);
            ok = (d & 0xc0) == 0x80;
            cp = (cp << 6) | (d & 0x3f);
        }
        if (ok && len == 3)
            ok = cp >= 0x800 && (cp < 0xd800 || cp > 0xdfff) && cp != 0xfffe && cp != 0xffff;
        if (ok && len == 4) ok = cp >= 0x10000 && cp <= 0x10ffff;
        if (ok) {
            out.append(raw, i, len);
            i += len;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

// The colour of a stack column: ten well-separated colours, then hues a golden angle apart.
std::string column_colour(int column) {
    static const char* const kPalette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                           "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#393b79"};
    if (column < 10) return kPalette[column];
    // HSV with saturation 0.75 and value 0.7, hue stepping by 137.5 degrees.
    double h = std::fmod(column * 137.508, 360.0) / 60.0;
    double v = 0.7, cmax = v, cmin = v * 0.25;
    double f = h - std::floor(h);
    double rise = cmin + (cmax - cmin) * f, fall = cmax - (cmax - cmin) * f;
    double r, g, b;
    switch (static_cast<int>(h) % 6) {
        case 0:
            r = cmax, g = rise, b = cmin;
            break;
        case 1:
            r = fall, g = cmax, b = cmin;
            break;
        case 2:
            r = cmin, g = cmax, b = rise;
            break;
        case 3:
            r = cmin, g = fall, b = cmax;
            break;
        case 4:
            r = rise, g = cmin, b = cmax;
            break;
        default:
            r = cmax, g = cmin, b = fall;
            break;
    }
    auto byte = [](double x) { return static_cast<int>(std::lround(x * 255.0)); };
    return strprintf("#%02x%02x%02x", byte(r), byte(g), byte(b));
}

// The distance between labelled ticks: 1, 2 or 5 times a power of ten, at least 40 pixels.
int tick_step(double scale) {
    for (long long base = 1;; base *= 10)
        for (int m : {1, 2, 5})
            if (base * m * scale >= 40.0 || base * m >= 1000000000LL)
                return static_cast<int>(base * m);
}

// The height of a pair's arc: a half circle up to kRoundArc; beyond that the height
// grows more slowly, in proportion, so that the widest arc of the picture is kMaxArc high
// and nested wide arcs stay apart.
double arc_height(const Layout& lay, const DrawnPair& d) {
    const double r = (d.q - d.p) * lay.scale / 2.0;
    if (r <= kRoundArc) return r;
    return kRoundArc + (r - kRoundArc) * (kMaxArc - kRoundArc) / (lay.widest - kRoundArc);
}

// The line above the legend.
std::string title(const Family& family) {
    const int n = family.seqs->size(), c = family.num_columns;
    return strprintf("%d sequence%s, %d stack column%s; arcs below a row cross others", n,
                     n == 1 ? "" : "s", c, c == 1 ? "" : "s");
}

// The title and one swatch per stack column, with the number of sequences it is drawn in.
std::string draw_legend(const Family& family, const Layout& lay, double& y) {
    const int n = family.seqs->size();
    std::vector<int> support(static_cast<std::size_t>(family.num_columns), 0);
    for (const std::vector<DrawnPair>& pairs : family.pairs) {
        std::vector<bool> seen(static_cast<std::size_t>(family.num_columns), false);
        for (const DrawnPair& d : pairs) seen[static_cast<std::size_t>(d.column)] = true;
        for (std::size_t c = 0; c < seen.size(); ++c) support[c] += seen[c] ? 1 : 0;
    }
    std::string out;
    y += 14;
    out += "<text class=\"title\" x=\"" + num(kMargin) + "\" y=\"" + num(y) + "\">" +
           title(family) + "</text>\n";
    y += 8;
    const int per_line = std::max(1, static_cast<int>((lay.width - 2 * kMargin) / kLegendEntry));
    for (int c = 0; c < family.num_columns; ++c) {
        if (c % per_line == 0) y += kLegendLine;
        double x = kMargin + (c % per_line) * kLegendEntry;
        out += "<rect x=\"" + num(x) + "\" y=\"" + num(y - 10) +
               "\" width=\"14\" height=\"10\" fill=\"" + column_colour(c) + "\"/>";
        out += "<text class=\"legend\" x=\"" + num(x + 20) + "\" y=\"" + num(y) + "\">" +
               strprintf("column %d: in %d of %d", c + 1, support[static_cast<std::size_t>(c)], n) +
               "</text>\n";
    }
    y += kRowGap + 6;
    return out;
}

// Row i at y (its top), moving y past it: name, arcs above, the bar, arcs below, ruler.
std::string draw_row(const Family& family, const Layout& lay, int i, double& y) {
    const std::size_t u = static_cast<std::size_t>(i);
    const SequenceSet& seqs = *family.seqs;
    const int length = seqs.lengths[u];
    const std::vector<DrawnPair>& pairs = family.pairs[u];
    double up = 0, down = 0;
    for (const DrawnPair& d : pairs) {
        double& room = d.type == 0 ? up : down;
        room = std::max(room, arc_height(lay, d));
    }

    std::string out = "<g class=\"row\">\n";
    y += kNameHeight - 4;
    out += "<text class=\"name\" x=\"" + num(kMargin) + "\" y=\"" + num(y) + "\">" +
           xml_text(seqs.names[u]) + strprintf(" (%d nt)", length) + "</text>\n";
    const double base = y + 4 + up + lay.bar / 2;  // middle of the bar
    const double x0 = lay.left, x1 = lay.left + length * lay.scale;
    out += "<rect class=\"bar\" x=\"" + num(x0) + "\" y=\"" + num(base - lay.bar / 2) +
           "\" width=\"" + num(x1 - x0) + "\" height=\"" + num(lay.bar) + "\"/>\n";
    if (lay.letters) {
        out += "<text class=\"residues\" y=\"" + num(base + 3) + "\">";
        for (int k = 0; k < length; ++k)
            out += "<tspan x=\"" + num(x0 + (k + 0.5) * lay.scale) + "\">" +
                   seqs.residues[u][static_cast<std::size_t>(k)] + "</tspan>";
        out += "</text>\n";
    }
    for (const DrawnPair& d : pairs) {
        const bool above = d.type == 0;
        const double xa = x0 + (d.p + 0.5) * lay.scale, xb = x0 + (d.q + 0.5) * lay.scale;
        const double yb = above ? base - lay.bar / 2 : base + lay.bar / 2;
        out += std::string("<path class=\"") + (above ? "above" : "below") + "\" stroke=\"" +
               column_colour(d.column) + "\" d=\"M " + num(xa) + " " + num(yb) + " A " +
               num((xb - xa) / 2) + " " + num(arc_height(lay, d)) + " 0 0 " + (above ? "1" : "0") +
               " " + num(xb) + " " + num(yb) + "\"><title>" +
               strprintf("column %d: %d-%d", d.column + 1, d.p + 1, d.q + 1) + "</title></path>\n";
    }
    // The ruler: position 1, then every tick step.
    const double ry = base + lay.bar / 2 + down + 6;
    out += "<path class=\"ruler\" d=\"M " + num(x0) + " " + num(ry) + " H " + num(x1);
    const int step = tick_step(lay.scale);
    std::vector<int> ticks;
    if (length > 0) ticks.push_back(1);
    for (int t = step; t <= length; t += step) ticks.push_back(t);
    for (int t : ticks) out += " M " + num(x0 + (t - 0.5) * lay.scale) + " " + num(ry) + " v 4";
    out += "\"/>\n";
    for (int t : ticks)
        out += "<text class=\"tick\" x=\"" + num(x0 + (t - 0.5) * lay.scale) + "\" y=\"" +
               num(ry + 14) + "\">" + std::to_string(t) + "</text>\n";
    out += "</g>\n";
    y = ry + kRulerHeight - 6 + kRowGap;
    return out;
}

}  // namespace

std::string write_svg(const Family& family) {
    const SequenceSet& seqs = *family.seqs;
    Layout lay;
    int longest = 0;
    std::size_t name_chars = 0;
    for (int i = 0; i < seqs.size(); ++i) {
        longest = std::max(longest, seqs.lengths[static_cast<std::size_t>(i)]);
        name_chars = std::max(name_chars, seqs.names[static_cast<std::size_t>(i)].size());
    }
    if (longest > 0) lay.scale = std::min(kMaxScale, kPlotWidth / longest);
    for (const std::vector<DrawnPair>& pairs : family.pairs)
        for (const DrawnPair& d : pairs)
            lay.widest = std::max(lay.widest, (d.q - d.p) * lay.scale / 2.0);
    lay.widest = std::max(lay.widest, kMaxArc);
    lay.letters = lay.scale >= 8.0;
    lay.bar = lay.letters ? 12.0 : 6.0;
    lay.left = kMargin;
    lay.width =
        std::max(lay.left + longest * lay.scale, kMargin + name_chars * kCharWidth + 80) + kMargin;
    lay.width = std::max(lay.width, kMargin * 2 + kLegendEntry * 2);
    lay.width = std::max(lay.width, kMargin * 2 + title(family).size() * kTitleCharWidth);

    double y = kMargin;
    std::string body = draw_legend(family, lay, y);
    for (int i = 0; i < seqs.size(); ++i) body += draw_row(family, lay, i, y);
    const double height = y + kMargin - kRowGap;

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(lay.width) +
           "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(lay.width) + " " + num(height) +
           "\">\n";
    out +=
        "<style>\n"
        "text { font-family: monospace; font-size: 12px; fill: #222222; }\n"
        ".title { font-family: sans-serif; font-size: 13px; }\n"
        ".legend { font-family: sans-serif; }\n"
        ".tick { font-size: 10px; text-anchor: middle; fill: #555555; }\n"
        ".residues { font-size: 9px; text-anchor: middle; }\n"
        ".bar { fill: #e4e4e4; }\n"
        ".ruler { stroke: #888888; stroke-width: 1; fill: none; }\n"
        ".above, .below { fill: none; stroke-width: 1.3; }\n"
        ".below { stroke-dasharray: 4 2; }\n"
        "</style>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out += body;
    out += "</svg>\n";
    return out;
}
