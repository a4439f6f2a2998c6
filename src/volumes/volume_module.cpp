// The volume module's entry points: the only symbols the module exports.

#include "volumes/volume_reader.hpp"
#include "volumes/volume_writer.hpp"

// Ownership passes to the caller as a raw pointer, which VolumeLibrary wraps in a unique_ptr
// again.
extern "C" __attribute__((visibility("default"))) pw::VolumeReader* pw_make_volume_reader_v1(
    const std::filesystem::path& file, const pw::VolumeLimits& limits) {
  return pw::open_volume(file, limits).release();
}

// The entries come by value and are moved on, so their load functions are not copied here.
extern "C" __attribute__((visibility("default"))) void pw_write_volume_v1(
    const std::filesystem::path& output, const std::string& format,
    std::vector<pw::VolumeOutputEntry> entries, const std::string& language) {
  pw::write_volume(output, format, std::move(entries), language);
}
