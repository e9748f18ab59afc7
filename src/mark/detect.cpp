#include "mark/mark.hpp"
#include "pattern.hpp"

#include "core/convert.hpp"
#include "core/workers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <span>

namespace kavlen::mark {

namespace {

// The largest part of a picture that is read, and the part of that whose autocorrelation shows
// the tiling's period.
constexpr int window_limit = 2048;
constexpr int periodicity_limit = 1024;
// A window larger than this across is read at half size: the whole of it then fits the part
// whose spectrum is read, and a page enlarged or marked large is searched at the scales where
// its tiling is found best. Smaller windows are read pixel for pixel.
constexpr int halved_above = 1280;
// Periods looked for, in pixels: a page shrunk to 30 % up to one enlarged to 300 %.
constexpr double shortest_period = 0.28 * tile;
constexpr double longest_period = 3.0 * tile;
// Tilings tried without the key: the page's own, and one for each of the strongest repeats the
// autocorrelation shows. The false alarms allowed are shared out among the tilings tried (a
// weighted union bound): half to the page's own, where an untouched or re-saved page is found,
// a quarter to the repeats and a quarter to the poses of the key's search.
constexpr int repeats_tried = 4;
constexpr double own_share = 0.5, repeats_share = 0.25;
// The key's search over the tiling's scale and turn: poses within these bounds are scored by
// how much of the finder's power lies at their frequencies in the picture; the best candidates
// are refined onto a grid of poses and the best few folded. Every pose of the grid shares the
// search's quarter of the false alarms.
constexpr double largest_turn = 5.5 * M_PI / 180;
constexpr double search_extent = 1024; // cells across a fold of a searched pose
constexpr std::size_t candidates_refined = 10;
constexpr std::size_t poses_tried = 3;
// A number is read when both of its patterns score this much: by noise alone, one of them does
// so at a wrong shift with a probability below tile_cells · exp(−z² / 2) < 4 · 10⁻⁷.
constexpr double number_score = 7.0;

struct Plane {
  int width = 0, height = 0;
  Floats values;
  float at(int x, int y) const {
    x = ((x % width) + width) % width;
    y = ((y % height) + height) % height;
    return values[std::size_t(y) * std::size_t(width) + std::size_t(x)];
  }
};

struct Vec {
  double x = 0, y = 0;
};
Vec operator*(Vec v, double k) { return {v.x * k, v.y * k}; }
double length(Vec v) { return std::hypot(v.x, v.y); }
Vec turned(Vec v) { return {-v.y, v.x}; } // a quarter turn, clockwise on the screen

// Where one step of the tile along its x and along its y axis lands in the picture.
struct Tiling {
  Vec across{tile, 0}, down{0, tile};
};

// The brightness of the middle window_limit² of the picture.
Plane luminance(const Image &source, int &left, int &top) {
  const Image *image = &source;
  Image converted;
  const Mode mode = source.mode();
  if (mode == Mode::CMYK || mode == Mode::I16) {
    converted = convert(source, Mode::RGB);
    image = &converted;
  }
  const bool colour =
      image->mode() == Mode::RGB || image->mode() == Mode::RGBA || image->mode() == Mode::P;
  const int step = bytes_per_pixel(image->mode());
  Plane plane;
  plane.width = std::min(image->width(), window_limit);
  plane.height = std::min(image->height(), window_limit);
  left = (image->width() - plane.width) / 2;
  top = (image->height() - plane.height) / 2;
  plane.values.resize(std::size_t(plane.width) * std::size_t(plane.height));
  for (int y = 0; y < plane.height; ++y) {
    const std::uint8_t *pixel =
        image->pixels().data() +
        (std::size_t(top + y) * std::size_t(image->width()) + std::size_t(left)) *
            std::size_t(step);
    float *out = plane.values.data() + std::size_t(y) * std::size_t(plane.width);
    for (int x = 0; x < plane.width; ++x, pixel += step)
      out[x] = brightness(pixel, colour);
  }
  return plane;
}

// Each 2 × 2 block's mean.
Plane halved(const Plane &plane) {
  Plane half;
  half.width = plane.width / 2;
  half.height = plane.height / 2;
  half.values.resize(std::size_t(half.width) * std::size_t(half.height));
  for (int y = 0; y < half.height; ++y) {
    const float *upper = plane.values.data() + std::size_t(2 * y) * std::size_t(plane.width);
    const float *lower = upper + plane.width;
    float *out = half.values.data() + std::size_t(y) * std::size_t(half.width);
    for (int x = 0; x < half.width; ++x)
      out[x] = 0.25F * (upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1]);
  }
  return half;
}

// The picture less its local mean, divided by its local deviation: the pattern stands out
// alike in flat and in busy parts, and no bright edge outweighs the rest.
void whiten(Plane &plane) {
  Floats squares = box_mean(plane.values, plane.width, plane.height, 6);
  for (std::size_t i = 0; i < squares.size(); ++i) {
    plane.values[i] -= squares[i]; // the mean
    squares[i] = plane.values[i] * plane.values[i];
  }
  const Floats variance = box_mean(squares, plane.width, plane.height, 8);
  for (std::size_t i = 0; i < squares.size(); ++i)
    plane.values[i] = std::clamp(plane.values[i] / std::sqrt(variance[i] + 4.0F), -4.0F, 4.0F);
}

// The picture folded onto one tile along the tiling: each pixel added to the cell it lands on.
// Only the middle `reach` × `reach` pixels are read.
Floats fold(const Plane &plane, const Tiling &tiling, int reach) {
  const double det = tiling.across.x * tiling.down.y - tiling.down.x * tiling.across.y;
  const double ux = tile * tiling.down.y / det, uy = -tile * tiling.down.x / det;
  const double vx = -tile * tiling.across.y / det, vy = tile * tiling.across.x / det;
  const int width = std::min(plane.width, reach), height = std::min(plane.height, reach);
  const int left = (plane.width - width) / 2, top = (plane.height - height) / 2;
  // Cell positions in fixed point, 32 bits of fraction, half a cell ahead so that the whole
  // part is the nearest cell: over a row the steps drift less than 10⁻⁶ of a cell.
  constexpr double unit = 0x1p32;
  auto fixed = [](double cells) { return std::int64_t(std::llround(cells * unit)); };
  const std::int64_t du = fixed(ux), dv = fixed(vx);
  Floats cells(tile_cells, 0.0F);
  for (int y = top; y < top + height; ++y) {
    const float *row = plane.values.data() + std::size_t(y) * std::size_t(plane.width);
    std::int64_t u = fixed(uy * y + ux * left + 0.5), v = fixed(vy * y + vx * left + 0.5);
    for (int x = left; x < left + width; ++x, u += du, v += dv) {
      const auto column = std::size_t(u >> 32) & std::size_t(tile - 1);
      const auto line = std::size_t(v >> 32) & std::size_t(tile - 1);
      cells[line * tile + column] += row[x];
    }
  }
  return cells;
}

struct Score {
  double x = 0, y = 0; // the shift of the pattern's tile, in cells, to a fraction of a cell
  double z = 0;        // its correlation in units of the correlation's spread under no mark
};

// The vertex of the parabola through three equally spaced values, from the middle one.
double vertex(double before, double middle, double after) {
  const double curve = before - 2 * middle + after;
  return curve < 0 ? std::clamp(0.5 * (before - after) / curve, -0.5, 0.5) : 0.0;
}

// The folded picture filtered to the pattern's band, ready to be scored against patterns.
struct Folded {
  Spectrum spectrum;
  double norm = 0;
};

// A frequency of the folded picture at most this many times as strong as its neighbours' mean
// keeps its strength; a louder one is held to it.
constexpr float loudest_line = 4;

// Filtered to the pass band, each frequency divided by the folded picture's own magnitude
// around it (its power's 5 × 5 local mean, square-rooted) and held to loudest_line: what the
// picture repeats at the tile's period or a part of it (a grid, dots, stripes) weighs no more
// than the rest.
Folded filtered(Floats cells) {
  const Fft2 &fft = tile_fft();
  Folded folded;
  fft.forward(cells, folded.spectrum);
  const Floats &band = pass_band();
  Floats power(band.size());
  for (std::size_t i = 0; i < band.size(); ++i)
    power[i] = std::norm(folded.spectrum[i]);
  const Floats level = box_mean(power, tile / 2 + 1, tile, 2);
  double in_band = 0;
  for (std::size_t i = 0; i < band.size(); ++i)
    in_band += band[i] * level[i];
  const float floor = float(1e-3 * in_band / tile_cells + 1e-12);
  for (std::size_t i = 0; i < band.size(); ++i) {
    const float ratio = power[i] / (level[i] + floor);
    const float held = ratio > loudest_line ? std::sqrt(loudest_line / ratio) : 1.0F;
    folded.spectrum[i] *= held * band[i] / (float(tile_cells) * std::sqrt(level[i] + floor));
  }
  Spectrum copy = folded.spectrum;
  fft.inverse(copy, cells);
  double energy = 0;
  for (const float value : cells)
    energy += double(value) * value;
  folded.norm = std::sqrt(energy);
  return folded;
}

// The best shift of the draws against the folded picture. With ±1 draws independent of the
// picture, each shift's z exceeds t with a probability below exp(−t² / 2) (Hoeffding).
Score best_shift(const Folded &folded, Floats draws) {
  const Fft2 &fft = tile_fft();
  Spectrum spectrum;
  fft.forward(draws, spectrum);
  for (std::size_t i = 0; i < spectrum.size(); ++i)
    spectrum[i] = folded.spectrum[i] * std::conj(spectrum[i]);
  Floats correlation;
  fft.inverse(spectrum, correlation);
  const auto best = std::max_element(correlation.begin(), correlation.end());
  const auto cell = int(best - correlation.begin());
  const int x = cell % tile, y = cell / tile;
  auto at = [&](int dx, int dy) {
    return correlation[std::size_t((y + dy + tile) % tile) * tile +
                       std::size_t((x + dx + tile) % tile)];
  };
  return {x + vertex(at(-1, 0), at(0, 0), at(1, 0)), y + vertex(at(0, -1), at(0, 0), at(0, 1)),
          folded.norm > 0 ? *best / folded.norm : 0.0};
}

// The whitened picture's power spectrum over its middle periodicity_limit² pixels, each bin
// divided by the mean power of the 7 × 7 bins around it and held to at most 16: the picture's
// own broad spectrum goes, the lines that a tiling makes stay, and no single loud line of the
// picture's own outweighs many of the mark's. Laid over the whole plane of frequencies, the zero
// frequency in the middle, so that it is read between four bins without wrapping around or
// turning over to the other half.
struct LineMap {
  int width = 0, height = 0; // the window's sides: bins −width / 2 … width / 2 across, and so down
  Floats values;

  // ratio: height rows of width / 2 + 1 bins, as the FFT gives them.
  LineMap(const Floats &ratio, int window_width, int window_height)
      : width(window_width), height(window_height),
        values(std::size_t(width + 1) * std::size_t(height + 1)) {
    const int columns = width / 2 + 1;
    for (int y = -height / 2; y <= height / 2; ++y)
      for (int x = -width / 2; x <= width / 2; ++x) {
        const int u = x < 0 ? -x : x, v = x < 0 ? -y : y; // the other half mirrors this one
        values[std::size_t(y + height / 2) * std::size_t(width + 1) + std::size_t(x + width / 2)] =
            std::min(
                ratio[std::size_t(v < 0 ? v + height : v) * std::size_t(columns) + std::size_t(u)],
                16.0F);
      }
  }
};

// The lines, and the autocorrelation that the spectrum so divided (not held) makes, less its
// local mean: the tiling's repeats stand out in it as peaks.
struct Periodicity {
  LineMap lines;
  Plane acf;
};

Periodicity periodicity(const Plane &plane) {
  Plane window;
  window.width = std::min(plane.width, periodicity_limit) & ~1;
  window.height = std::min(plane.height, periodicity_limit) & ~1;
  const int left = (plane.width - window.width) / 2, top = (plane.height - window.height) / 2;
  window.values.resize(std::size_t(window.width) * std::size_t(window.height));
  for (int y = 0; y < window.height; ++y)
    std::copy_n(
        plane.values.begin() +
            std::ptrdiff_t(std::size_t(top + y) * std::size_t(plane.width) + std::size_t(left)),
        window.width, window.values.begin() + std::ptrdiff_t(y) * window.width);
  const Fft2 fft(window.width, window.height);
  Spectrum spectrum;
  fft.forward(window.values, spectrum);
  const int columns = window.width / 2 + 1;
  Floats ratio(spectrum.size());
  for (std::size_t i = 0; i < ratio.size(); ++i)
    ratio[i] = std::norm(spectrum[i]);
  const Floats level = box_mean(ratio, columns, window.height, 3);
  for (std::size_t i = 0; i < ratio.size(); ++i) {
    ratio[i] /= level[i] + 1e-6F;
    spectrum[i] = ratio[i];
  }
  Periodicity found{LineMap(ratio, window.width, window.height), {}};
  spectrum[0] = 0;
  fft.inverse(spectrum, window.values);
  const Floats mean = box_mean(window.values, window.width, window.height, 4);
  for (std::size_t i = 0; i < mean.size(); ++i)
    window.values[i] -= mean[i];
  found.acf = std::move(window);
  return found;
}

// The peak of the autocorrelation within two pixels of near, to a fraction of a pixel.
Vec peak_near(const Plane &acf, Vec near) {
  const int cx = int(std::lround(near.x)), cy = int(std::lround(near.y));
  int bx = cx, by = cy;
  for (int y = cy - 2; y <= cy + 2; ++y)
    for (int x = cx - 2; x <= cx + 2; ++x)
      if (acf.at(x, y) > acf.at(bx, by))
        bx = x, by = y;
  return {bx + vertex(acf.at(bx - 1, by), acf.at(bx, by), acf.at(bx + 1, by)),
          by + vertex(acf.at(bx, by - 1), acf.at(bx, by), acf.at(bx, by + 1))};
}

// A repeat made exact by the farthest multiple of it the window holds.
Vec refined(const Plane &acf, Vec repeat) {
  const double reach = std::min(acf.width, acf.height) / 2.0 - 3;
  Vec step = peak_near(acf, repeat);
  for (int k = 2; length(step * k) < reach; ++k)
    step = peak_near(acf, step * k) * (1.0 / k);
  return step;
}

// The tile's x axis for a repeat: turned by quarter turns until it points within 45° of the
// picture's x axis, as only small rotations are looked for.
Vec upright(Vec repeat) {
  while (!(repeat.x > 0 && std::abs(repeat.y) <= repeat.x))
    repeat = turned(repeat);
  return repeat;
}

// How strongly the autocorrelation repeats along a tiling: its mean at the tiling's nearest
// points that the window holds.
double lattice_strength(const Plane &acf, const Tiling &tiling) {
  const double reach = std::min(acf.width, acf.height) / 2.0 - 3;
  double sum = 0;
  int count = 0;
  for (const auto &[k, l] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}, std::pair{1, -1},
                             std::pair{2, 0}, std::pair{0, 2}}) {
    const Vec point{k * tiling.across.x + l * tiling.down.x,
                    k * tiling.across.y + l * tiling.down.y};
    if (length(point) > reach)
      continue;
    sum += acf.at(int(std::lround(point.x)), int(std::lround(point.y)));
    ++count;
  }
  return count ? sum / count : 0;
}

// Tilings from the strongest repeats of the autocorrelation. Each peak may be a side of the
// tile or its diagonal; the tilings that repeat most strongly are kept. None of this reads the
// key, so only the tilings kept count as tries.
std::vector<Tiling> tilings_from_repeats(const Plane &acf) {
  const double reach = std::min({longest_period, acf.width / 2.0 - 4, acf.height / 2.0 - 4});
  struct Candidate {
    int x, y;
    float value;
  };
  std::vector<Candidate> peaks;
  const int range = int(reach);
  for (int y = 0; y <= range; ++y)
    for (int x = -range; x <= range; ++x) {
      const int squared = x * x + y * y;
      if ((y == 0 && x <= 0) || squared < shortest_period * shortest_period ||
          squared > reach * reach)
        continue;
      const float value = acf.at(x, y);
      bool highest = value > 0;
      for (int dy = -1; dy <= 1 && highest; ++dy)
        for (int dx = -1; dx <= 1 && highest; ++dx)
          highest = (dx == 0 && dy == 0) || acf.at(x + dx, y + dy) < value;
      if (highest)
        peaks.push_back({x, y, value});
    }
  constexpr std::size_t peaks_read = 12;
  const auto last = peaks.begin() + std::ptrdiff_t(std::min(peaks.size(), peaks_read));
  std::partial_sort(peaks.begin(), last, peaks.end(),
                    [](const Candidate &a, const Candidate &b) { return a.value > b.value; });
  struct Scored {
    Tiling tiling;
    double strength;
  };
  std::vector<Scored> scored;
  for (auto peak = peaks.begin(); peak != last; ++peak) {
    const Vec repeat{double(peak->x), double(peak->y)};
    const Vec from_diagonal{(repeat.x + repeat.y) / 2, (repeat.y - repeat.x) / 2};
    for (const Vec side : {repeat, from_diagonal}) {
      if (length(side) < shortest_period)
        continue;
      Tiling tiling{refined(acf, upright(side)), {}};
      tiling.down = refined(acf, turned(tiling.across));
      const bool known = std::ranges::any_of(scored, [&](const Scored &other) {
        return length({other.tiling.across.x - tiling.across.x,
                       other.tiling.across.y - tiling.across.y}) < 1.5;
      });
      if (!known)
        scored.push_back({tiling, lattice_strength(acf, tiling)});
    }
  }
  std::sort(scored.begin(), scored.end(),
            [](const Scored &a, const Scored &b) { return a.strength > b.strength; });
  std::vector<Tiling> tilings;
  for (std::size_t i = 0; i < scored.size() && i < repeats_tried; ++i)
    tilings.push_back(scored[i].tiling);
  return tilings;
}

// A line of the finder's spectrum: its frequency in cycles a tile, and its power as filtered to
// the band.
struct FinderLine {
  float u, v, weight;
};

// All lines of the band, loudest first.
std::vector<FinderLine> finder_lines(Floats finder) {
  Spectrum spectrum;
  tile_fft().forward(finder, spectrum);
  const Floats &band = pass_band();
  constexpr int columns = tile / 2 + 1;
  std::vector<FinderLine> lines;
  for (int row = 0; row < tile; ++row)
    for (int column = 0; column < columns; ++column) {
      const int v = row < tile / 2 ? row : row - tile;
      const std::size_t i = std::size_t(row) * columns + std::size_t(column);
      const float power = std::norm(spectrum[i]) / tile_cells; // 1 on average
      if (band[i] >= 0.05F && (column > 0 || v > 0))
        lines.push_back({float(column), float(v), band[i] * band[i] * power});
    }
  std::sort(lines.begin(), lines.end(),
            [](const FinderLine &a, const FinderLine &b) { return a.weight > b.weight; });
  return lines;
}

// The loudest and the quietest `each` lines, which say the most, for a quick look.
std::vector<FinderLine> extremes(std::vector<FinderLine> lines, std::size_t each) {
  if (lines.size() > 2 * each)
    lines.erase(lines.begin() + std::ptrdiff_t(each), lines.end() - std::ptrdiff_t(each));
  return lines;
}

Tiling posed(double scale, double turn) {
  const Vec across{tile * scale * std::cos(turn), tile * scale * std::sin(turn)};
  return {across, turned(across)};
}

struct Pose {
  double scale = 1, turn = 0, score = 0;
};

// How much of the finder's power a pose's frequencies hold in the picture's lines: the lines
// found where the finder's lines would lie, each read between its four nearest bins, weighed by
// the finder line's power less the mean and taken less their own mean, so that neither a
// picture's own regular lines nor the finder lines that fall past its finest frequency favour
// a pose.
class PoseScore {
public:
  PoseScore(const LineMap &map, std::vector<FinderLine> wanted)
      : map_(map), wanted_(std::move(wanted)) {
    double total = 0;
    for (const FinderLine &line : wanted_)
      total += line.weight;
    const auto mean = float(total / double(wanted_.size()));
    for (FinderLine &line : wanted_)
      line.weight -= mean;
  }

  double operator()(double scale, double turn) const {
    double score = 0;
    along_turns(scale, {&turn, 1}, {&score, 1});
    return score;
  }

  // The scores of poses at one scale and several turns. Each line is followed through the
  // turns, along a short arc of the map, rather than each turn through the lines.
  void along_turns(double scale, std::span<const double> turns, std::span<double> scores) const {
    struct Sums {
      float x_per_u, x_per_v, y_per_u, y_per_v; // bins per cycle a tile
      float score = 0, weights = 0, values = 0, count = 0;
    };
    std::vector<Sums> sums;
    sums.reserve(turns.size());
    for (const double turn : turns) {
      const double c = std::cos(turn) / (tile * scale), s = std::sin(turn) / (tile * scale);
      sums.push_back({float(c * map_.width), float(-s * map_.width), float(s * map_.height),
                      float(c * map_.height)});
    }
    const float middle_x = float(map_.width) / 2, middle_y = float(map_.height) / 2;
    const std::size_t row = std::size_t(map_.width) + 1;
    for (const FinderLine &line : wanted_)
      for (Sums &sum : sums) {
        const float x = line.u * sum.x_per_u + line.v * sum.x_per_v + middle_x;
        const float y = line.u * sum.y_per_u + line.v * sum.y_per_v + middle_y;
        if (!(x >= 0 && y >= 0 && x < float(map_.width) && y < float(map_.height)))
          continue;
        const auto x0 = std::size_t(x), y0 = std::size_t(y);
        const float fx = x - float(x0), fy = y - float(y0);
        const float *near = map_.values.data() + y0 * row + x0;
        const float value = (1 - fy) * ((1 - fx) * near[0] + fx * near[1]) +
                            fy * ((1 - fx) * near[row] + fx * near[row + 1]);
        sum.score += line.weight * value;
        sum.weights += line.weight;
        sum.values += value;
        sum.count += 1;
      }
    for (std::size_t k = 0; k < sums.size(); ++k) {
      const Sums &sum = sums[k];
      scores[k] = sum.count > 0 ? sum.score - sum.weights * sum.values / sum.count : 0;
    }
  }

private:
  const LineMap &map_;
  std::vector<FinderLine> wanted_;
};

// The poses searched lie on a grid of log-scale and turn, `step` apart: fine enough that a fold
// at the nearest grid pose drifts at most half a cell at its edges.
struct PoseGrid {
  double step;
  int scales, turns; // scales from the shortest period on; turns either side of none

  explicit PoseGrid(int plane_size)
      : step(2 / std::min(plane_size * tile / shortest_period, search_extent)),
        scales(int(std::log(longest_period / shortest_period) / step) + 1),
        turns(int(largest_turn / step)) {}
  double size() const { return double(scales) * (2 * turns + 1); }
  Pose nearest(double scale, double turn) const {
    const double i = std::clamp(std::round(std::log(scale * tile / shortest_period) / step), 0.0,
                                double(scales - 1));
    const double j = std::clamp(std::round(turn / step), double(-turns), double(turns));
    return {shortest_period / tile * std::exp(i * step), j * step, 0};
  }
};

// The grid poses whose frequencies hold most of the finder's power, best first, at most
// poses_tried of them. A scan with the extreme lines finds candidates; each is moved to the top
// of the parabolas through its neighbours' scores with all lines, at half the step each time
// down to the grid's, and put on the grid.
std::vector<Pose> poses_from_finder(const LineMap &map, const Floats &finder,
                                    const PoseGrid &grid) {
  const std::vector<FinderLine> all = finder_lines(finder);
  const PoseScore quick(map, extremes(all, 96)), score(map, all);
  const double bins = std::max(map.width, map.height);
  struct Scanned {
    Pose pose;
    double step;
  };
  // Rows of one scale each, scanned on every core, each into its own stretch of `scanned`.
  struct Row {
    double scale, step;
    int turns;             // either side of none
    std::size_t first = 0; // in scanned
  };
  std::vector<Row> rows;
  std::size_t count = 0;
  for (double scale = shortest_period / tile; scale <= longest_period / tile;) {
    // The band's highest lines lie N / (8 scale) bins out: they move 0.35 of a bin at most to
    // the nearest pose scanned.
    const double step = std::max(grid.step, 5.6 * scale / bins);
    const int turns = int(std::ceil(largest_turn / step));
    rows.push_back({scale, step, turns, count});
    count += std::size_t(2 * turns + 1);
    scale *= std::exp(step);
  }
  std::vector<Scanned, UnsetAllocator<Scanned>> scanned(count);
  for_each_index(rows.size(), [&](std::size_t index) {
    const Row &row = rows[index];
    std::vector<double> turns, scores(std::size_t(2 * row.turns + 1));
    for (int k = -row.turns; k <= row.turns; ++k)
      turns.push_back(k * row.step);
    quick.along_turns(row.scale, turns, scores);
    for (std::size_t k = 0; k < turns.size(); ++k)
      scanned[row.first + k] = {{row.scale, turns[k], scores[k]}, row.step};
  });
  // A candidate passes over only the few scanned poses beside one taken before it: the best
  // of them all are in the first few hundred.
  const auto ranked =
      scanned.begin() + std::ptrdiff_t(std::min(scanned.size(), 64 * candidates_refined));
  std::partial_sort(scanned.begin(), ranked, scanned.end(),
                    [](const Scanned &a, const Scanned &b) { return a.pose.score > b.pose.score; });
  scanned.erase(ranked, scanned.end());
  std::vector<Pose> poses;
  std::vector<Scanned> seen;
  for (const Scanned &candidate : scanned) {
    if (seen.size() == candidates_refined)
      break;
    const bool beside = std::ranges::any_of(seen, [&](const Scanned &other) {
      return std::abs(std::log(candidate.pose.scale / other.pose.scale)) < 2.5 * other.step &&
             std::abs(candidate.pose.turn - other.pose.turn) < 2.5 * other.step;
    });
    if (beside)
      continue;
    seen.push_back(candidate);
    auto [pose, step] = candidate;
    while (step > grid.step) {
      step /= 2;
      const double log_scale = std::log(pose.scale);
      pose.scale =
          std::exp(log_scale + step * vertex(score(std::exp(log_scale - step), pose.turn),
                                             score(pose.scale, pose.turn),
                                             score(std::exp(log_scale + step), pose.turn)));
      pose.turn += step * vertex(score(pose.scale, pose.turn - step), score(pose.scale, pose.turn),
                                 score(pose.scale, pose.turn + step));
    }
    pose = grid.nearest(pose.scale, pose.turn);
    pose.score = score(pose.scale, pose.turn);
    poses.push_back(pose);
  }
  std::sort(poses.begin(), poses.end(),
            [](const Pose &a, const Pose &b) { return a.score > b.score; });
  poses.resize(std::min(poses.size(), poses_tried));
  return poses;
}

// The picture's position of the tile corner that the best shift puts at cell (x, y), brought
// to the first repeat from the picture's top left corner.
void locate(Detection &found, const Tiling &tiling, const Score &score, int left, int top) {
  const double a = double(score.x) / tile, b = double(score.y) / tile;
  double px = left + a * tiling.across.x + b * tiling.down.x;
  double py = top + a * tiling.across.y + b * tiling.down.y;
  const double det = tiling.across.x * tiling.down.y - tiling.down.x * tiling.across.y;
  // Half a cell of slack, so that a corner a hair left of a repeat is not reported a whole
  // period away.
  const double slack = 0.5 / tile;
  const double steps_across = std::floor((tiling.down.y * px - tiling.down.x * py) / det + slack);
  const double steps_down = std::floor((tiling.across.x * py - tiling.across.y * px) / det + slack);
  found.offset_x = px - steps_across * tiling.across.x - steps_down * tiling.down.x;
  found.offset_y = py - steps_across * tiling.across.y - steps_down * tiling.down.y;
}

} // namespace

Detection detect(const Image &image, std::string_view key, const std::atomic<bool> *stop) {
  Detection detection;
  if (image.width() < 32 || image.height() < 32)
    return detection;
  int left = 0, top = 0;
  Plane plane = luminance(image, left, top);
  const int reduction = std::max(plane.width, plane.height) > halved_above ? 2 : 1;
  if (reduction == 2)
    plane = halved(plane);
  whiten(plane);

  const Floats finder = draws(key, 0);
  // Each tiling tried has its share of the false alarms allowed; the shares sum to one. The
  // search stops at the first kind of tiling that finds the mark.
  Folded best_folded;
  Score best;
  Tiling best_tiling;
  auto try_tiling = [&](const Tiling &tiling, double share, int reach) {
    Folded folded = filtered(fold(plane, tiling, reach));
    const Score score = best_shift(folded, finder);
    const double false_alarm = tile_cells * std::exp(-score.z * score.z / 2) / share;
    if (false_alarm < detection.false_alarm) {
      detection.false_alarm = false_alarm;
      best = score, best_tiling = tiling, best_folded = std::move(folded);
    }
  };
  auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };
  auto searching = [&] { return detection.false_alarm >= found_below && !stopped(); };

  const double own_period = double(tile) / reduction;
  try_tiling({{own_period, 0}, {0, own_period}}, own_share, window_limit);
  if (searching() && std::min(plane.width, plane.height) >= 2 * shortest_period + 8) {
    const Periodicity repeats = periodicity(plane);
    for (const Tiling &tiling : tilings_from_repeats(repeats.acf))
      if (searching())
        try_tiling(tiling, repeats_share / repeats_tried, window_limit);
    if (searching()) {
      const PoseGrid grid(std::max(plane.width, plane.height));
      for (const Pose &pose : poses_from_finder(repeats.lines, finder, grid))
        if (!stopped())
          try_tiling(posed(pose.scale, pose.turn), (1 - own_share - repeats_share) / grid.size(),
                     int(std::ceil(search_extent * pose.scale)));
    }
  }
  if (stopped())
    return Detection{};
  detection.found = detection.false_alarm < found_below;
  const Tiling found_tiling{best_tiling.across * reduction, best_tiling.down * reduction};
  detection.scale = (length(found_tiling.across) + length(found_tiling.down)) / (2 * tile);
  detection.angle = std::atan2(found_tiling.across.y, found_tiling.across.x) * 180 / M_PI;
  locate(detection, found_tiling, best, left, top);
  if (!detection.found)
    return detection;

  std::array<Score, 3> peaks{best};
  for (int index = 1; index <= 2; ++index) {
    peaks[std::size_t(index)] = best_shift(best_folded, draws(key, index));
    if (peaks[std::size_t(index)].z < number_score)
      return detection;
  }
  // The three peaks sit at the same fraction of a cell, each found with an error of its own: the
  // shifts are whole distances from the fraction they share. On the page's own tiling every pixel
  // lands on a whole cell, and so does every peak.
  const bool own = best_tiling.across.x == own_period && best_tiling.across.y == 0;
  auto shared_fraction = [&](double Score::*along) {
    if (own)
      return 0.0;
    double cosines = 0, sines = 0;
    for (const Score &peak : peaks) {
      cosines += std::cos(2 * M_PI * (peak.*along));
      sines += std::sin(2 * M_PI * (peak.*along));
    }
    return std::atan2(sines, cosines) / (2 * M_PI);
  };
  const double fraction_x = shared_fraction(&Score::x), fraction_y = shared_fraction(&Score::y);
  auto whole = [](double position, double fraction) {
    return int(std::lround(position - fraction + tile)) % tile;
  };
  std::array<int, 2> shifts{};
  for (std::size_t index = 1; index <= 2; ++index) {
    const int dx = (whole(peaks[index].x, fraction_x) - whole(best.x, fraction_x) + tile) % tile;
    const int dy = (whole(peaks[index].y, fraction_y) - whole(best.y, fraction_y) + tile) % tile;
    shifts[index - 1] = dy * tile + dx;
  }
  std::uint32_t id = 0;
  if (id_from_shifts({shifts[0], shifts[1]}, id))
    detection.id = id;
  return detection;
}

} // namespace kavlen::mark
