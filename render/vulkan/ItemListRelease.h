// Letting go of a long draw-item list on a job worker. Destroying 100,000
// items reads every one of them; the drawing thread has better things to do,
// so a long list is moved into a job that frees it a moment later. A short
// list, or a pool without workers, is freed here as before.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "engine/jobs/JobSystem.h"
#include "render/api/DrawItem.h"

namespace halvek {

inline void releaseItemListOnWorker(std::vector<DrawItem>& items) {
    if (items.size() < 4096 || JobSystem::instance().workerCount() == 0) return;
    auto held = std::make_shared<std::vector<DrawItem>>(std::move(items));
    items = {};
    JobSystem::instance().submit([held] { std::vector<DrawItem>().swap(*held); });
}

} // namespace halvek
