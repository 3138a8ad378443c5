#pragma once

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace ml {

// Reads model folders into the system's page cache, from a thread of its own, for as long as this
// object lives: every folder's description, then the weight files one folder after another and each
// front to back, passing over what the cache already holds. A set of models loaded one by one then
// keeps the disk busy while the first ones are still being copied into their programs' layouts,
// instead of reading the next file only once they are done.
// Folders without weights are passed over; nothing here fails.
class ModelReadAhead {
public:
    explicit ModelReadAhead(std::vector<std::filesystem::path> folders);
    ~ModelReadAhead();
    ModelReadAhead(const ModelReadAhead&) = delete;
    ModelReadAhead& operator=(const ModelReadAhead&) = delete;

private:
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

} // namespace ml
