#pragma once
// Pictures of the window and of Chromium's screenshots, measured the same way
// by every test that compares them: the mean luma of the cells of a grid.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <vector>

namespace mh::testing {

// Mean luma (BT.601) of each cell of a grid over the picture, row by row.
inline std::vector<double> cell_luma(const GdkPixbuf* picture, int columns, int rows) {
  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  std::vector<double> sums(static_cast<std::size_t>(columns * rows), 0.0);
  std::vector<long> counts(sums.size(), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + (static_cast<std::ptrdiff_t>(y) * stride) +
                        (static_cast<std::ptrdiff_t>(x) * channels);
      const int cell = (y * rows / height * columns) + (x * columns / width);
      sums[static_cast<std::size_t>(cell)] += (0.299 * p[0]) + (0.587 * p[1]) + (0.114 * p[2]);
      ++counts[static_cast<std::size_t>(cell)];
    }
  }
  for (std::size_t i = 0; i < sums.size(); ++i) sums[i] /= static_cast<double>(counts[i]);
  return sums;
}

inline double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

}  // namespace mh::testing
