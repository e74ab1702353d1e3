// The text the metrics endpoint serves: a snapshot of the counters in the
// plain-text exposition format read by Prometheus and the monitoring
// systems that scrape its format (version 0.0.4): each family's HELP and
// TYPE lines, then its samples, one series per line.
#pragma once

#include <string>
#include <string_view>

struct metrics_snapshot;

// The value of a Content-Type header for the text.
extern const char *const METRICS_CONTENT_TYPE;

std::string metrics_text(const metrics_snapshot &snap);
// VALUE as the inside of a quoted label value: backslash, double quote and
// line feed escaped, and each byte that is not part of well-formed UTF-8
// (names in the configuration file are bytes) replaced by U+FFFD.
std::string metrics_label_escape(std::string_view value);
