// sonovar-check's listing for IT modules: what a module uses that the it rules play
// differently from Impulse Tracker or not at all, and the other trackers' additions the
// loader skipped.  No state of its own; the check's one thread.
#pragma once

#include <vector>

#include "tools/check_finding.h"

struct Song;

// The findings over the orders the song plays (skip marks passed over, the end mark ending
// the walk) and over the whole module; the song is an IT song (Song::it set).
std::vector<Finding> check_it_scan(const Song* song);
