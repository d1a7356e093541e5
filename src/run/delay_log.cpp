// The run's delay log.
#include "run/delay_log.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <utility>

namespace korvidal {

// A log that cannot be opened gives an empty map, just as an empty log does, since the first
// getline then fails.
std::map<std::string, ItemDelay> ReadDelayLog(const std::string& path) {
  std::map<std::string, ItemDelay> delays;
  std::ifstream log(path, std::ios::binary);
  for (std::string line; std::getline(log, line);) {
    // With exceptions turned off, malformed text such as a half-written last line yields a
    // discarded value, which is not an object and is skipped below.
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    try {
      // Filled locally and stored last, so a line that lacks a field throws before it can leave a
      // partial entry. A later line for the same input replaces the earlier one.
      ItemDelay delay;
      delay.compensatedSamples = entry.at("compensated_samples").get<int32_t>();
      delay.notes = entry.at("notes").get<std::vector<std::string>>();
      delay.contradicted = entry.at("contradicted").get<bool>();
      delay.unmeasured = entry.at("unmeasured").get<bool>();
      delay.inverted = entry.at("inverted").get<bool>();
      delays[entry.at("input").get<std::string>()] = std::move(delay);
    } catch (const nlohmann::json::exception&) {
    }
  }
  return delays;
}

std::string DelaySummary(const std::vector<ItemDelay>& delays, size_t totalItems, bool inRecord) {
  size_t noted = 0;
  std::map<int32_t, size_t> compensated;  // samples -> items
  size_t inverted = 0;
  size_t unmeasured = 0;
  size_t contradicted = 0;
  for (const ItemDelay& delay : delays) {
    // An item without notes counts nowhere, whatever its other fields hold.
    if (delay.notes.empty()) continue;
    ++noted;
    // A delay of 0 samples means nothing was compensated, so it gets no entry.
    if (delay.compensatedSamples != 0) ++compensated[delay.compensatedSamples];
    inverted += delay.inverted ? 1 : 0;
    unmeasured += delay.unmeasured ? 1 : 0;
    contradicted += delay.contradicted ? 1 : 0;
  }
  if (noted == 0) return {};
  std::string line = "amrns_encoder: delay notes for " + std::to_string(noted) + " of " + std::to_string(totalItems) +
                     " items" + (inRecord ? " (each in the run record)" : "") + ":";
  std::string parts;
  // The first part follows the colon after a blank, later ones after a semicolon.
  auto add = [&parts](const std::string& part) { parts += (parts.empty() ? " " : "; ") + part; };
  if (!compensated.empty()) {
    // The most frequent delays first.
    std::vector<std::pair<int32_t, size_t>> byCount(compensated.begin(), compensated.end());
    // The map hands over the delays in ascending order and the stable sort keeps that order among
    // equal counts: 10 (2), 20 (5), 30 (2) becomes 20, 10, 30.
    std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string part = "compensated";
    for (size_t i = 0; i < byCount.size() && i < 3; ++i) {
      part += (i == 0 ? " " : ", ") + std::to_string(byCount[i].first) + " samples (" +
              std::to_string(byCount[i].second) + ")";
    }
    // Counts the distinct delays left out, not their items: five different delays end in "2 other
    // delays".
    if (byCount.size() > 3) part += ", " + std::to_string(byCount.size() - 3) + " other delays";
    add(part);
  }
  // One item can count in several of these parts, so their numbers need not add up to `noted`.
  if (contradicted > 0) add("declared delay contradicted (" + std::to_string(contradicted) + ")");
  if (unmeasured > 0) add("could not be measured, not compensated (" + std::to_string(unmeasured) + ")");
  if (inverted > 0) add("inverted (" + std::to_string(inverted) + ")");
  return line + parts;
}

}  // namespace korvidal
