/*
 * Adds up the layers of an image download and gives sinks a default way to show a program's line
 * as one of their own.
 */
#include "context/progress.h"

namespace velmo {

PullProgress pull_progress(std::string image, std::vector<LayerProgress> layers) {
  PullProgress progress;
  progress.image = std::move(image);
  // Starts false without layers; one layer of unknown size then makes it false, and total is too
  // low.
  progress.every_total_known = !layers.empty();
  for (const LayerProgress& layer : layers) {
    progress.done += layer.current;
    progress.total += layer.total;
    progress.every_total_known = progress.every_total_known && layer.total_known;
  }
  progress.layers = std::move(layers);
  return progress;
}

void ProgressSink::program_line(OutputStream stream, std::string_view line) {
  (void)stream;
  std::string text(line);
  text += '\n';
  write(text);
}

}  // namespace velmo
