#pragma once
// Independent pieces of one job run side by side, with the outcome of
// running them one after another.

#include <functional>

namespace core {

/// Calls work(0) … work(count - 1), up to `threads` at a time (this thread
/// one of them), and returns when they are done. A failure comes out as it
/// would if the calls ran one after another in index order: the exception of
/// the lowest index that threw is rethrown, once no call is running any
/// more. Calls after a failed index may then have been made or skipped; the
/// caller undoes what they left behind, as it undoes the earlier ones.
void runTogether(int count, int threads, const std::function<void(int index)> &work);

} // namespace core
