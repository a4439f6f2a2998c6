// The volume module's entry points: the only symbols the module exports.

#include "volumes/volume_reader.hpp"

extern "C" __attribute__((visibility("default"))) pw::VolumeReader* pw_make_volume_reader_v1(
    const std::filesystem::path& file, const pw::VolumeLimits& limits) {
  return pw::open_volume(file, limits).release();
}
