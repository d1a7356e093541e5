// The items of the demo database and what each of them is made of.
#include "item_plan.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "seeded_random.h"

namespace korvidal::corpus {

namespace {

// Reads a signed decimal number ending at `end` (exclusive) of `text`,
// walking back over digits, a point and a sign. False when there is none.
bool NumberEndingAt(const std::string& text, size_t end, double& value) {
  // Walking back from the unit finds the number whatever text stands before it: in "x -26dBov",
  // with `end` at the d, begin stops at the 2 and then takes in the minus sign. A blank between
  // number and unit leaves nothing to walk over and gives false.
  size_t begin = end;
  while (begin > 0 && (std::isdigit(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '.')) {
    --begin;
  }
  if (begin == end) return false;
  if (begin > 0 && (text[begin - 1] == '-' || text[begin - 1] == '+')) --begin;
  const std::string number = text.substr(begin, end - begin);
  char* parsedEnd = nullptr;
  value = std::strtod(number.c_str(), &parsedEnd);
  // strtod must consume the whole piece, so "1.2.3" fails at its second point, and the last
  // character must be a digit, so "26." fails too. back() is valid because the piece holds at
  // least one character here.
  return parsedEnd != nullptr && *parsedEnd == '\0' && std::isdigit(static_cast<unsigned char>(number.back()));
}

// Reads a signed decimal number starting at `begin` of `text`; `end` gets the
// position after it.
bool NumberStartingAt(const std::string& text, size_t begin, double& value, size_t& end) {
  if (begin >= text.size()) return false;
  const char* start = text.c_str() + begin;
  char* parsedEnd = nullptr;
  value = std::strtod(start, &parsedEnd);
  // The comparison with start has to come first: when nothing was read, parsedEnd[-1] lies before
  // the number, and for begin 0 before the string. The digit test refuses "15." as well as words
  // strtod accepts, such as "inf".
  if (parsedEnd == start || !std::isdigit(static_cast<unsigned char>(parsedEnd[-1]))) return false;
  end = begin + static_cast<size_t>(parsedEnd - start);
  return true;
}

// A match counts only when no letter touches it, so CAR is found in "CAR2" but not in "CARGO". The
// search resumes one character after a refused match, so a whole word behind an embedded one is
// still found.
bool ContainsWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool startOk = at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1]));
    const size_t after = at + word.size();
    const bool endOk = after == text.size() || !std::isalpha(static_cast<unsigned char>(text[after]));
    if (startOk && endOk) return true;
  }
  return false;
}

std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

// `target` is written only after noise, SNR and level have all been read, so a refused title
// leaves it as it was. A title with "car", "@15dB" and "-26dBov" gives kCar, 15 and -26.
bool ParseConditionTitle(const std::string& title, ConditionTarget& target, std::string& error) {
  std::string upper = title;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool car = ContainsWord(upper, "CAR");
  const bool street = ContainsWord(upper, "STREET");
  if (car == street) {
    error = "names neither or both of CAR and STREET noise: \"" + title + "\"";
    return false;
  }
  // Upper-casing works byte by byte and keeps the length, so a position found in title also holds
  // in upper, and the other way round.
  const size_t at = title.find('@');
  double snr = 0.0;
  size_t snrEnd = 0;
  if (at == std::string::npos || !NumberStartingAt(title, at + 1, snr, snrEnd) || upper.compare(snrEnd, 2, "DB") != 0) {
    error = "has no SNR written as @<number>dB: \"" + title + "\"";
    return false;
  }
  const size_t dbov = upper.find("DBOV");
  double level = 0.0;
  if (dbov == std::string::npos || !NumberEndingAt(title, dbov, level)) {
    error = "has no level written as <number>dBov: \"" + title + "\"";
    return false;
  }
  target.noise = car ? NoiseKind::kCar : NoiseKind::kStreet;
  target.snrDb = snr;
  target.levelDbov = level;
  return true;
}

// "C:\a\b" becomes "a/b". The drive letter is dropped, and a bare "C:\" is refused because at
// least one character must follow the root.
bool DriveRelativePath(const std::string& windowsName, std::string& relativePath) {
  if (windowsName.size() < 4 || !std::isalpha(static_cast<unsigned char>(windowsName[0])) || windowsName[1] != ':' ||
      windowsName[2] != '\\') {
    return false;
  }
  relativePath = windowsName.substr(3);
  for (char& c : relativePath) {
    if (c == '\\') c = '/';
  }
  return true;
}

bool TalkerFor(char letter, int number, Talker& talker) {
  // Two female and two male talkers: different accents, voice variants,
  // pitch and speaking rate.
  if (letter == 'f' && number == 1) {
    talker = Talker{"en-us+f2", 58, 158};
  } else if (letter == 'f' && number == 2) {
    talker = Talker{"en-gb+f4", 70, 148};
  } else if (letter == 'm' && number == 1) {
    talker = Talker{"en-us+m3", 42, 162};
  } else if (letter == 'm' && number == 2) {
    talker = Talker{"en-gb+m7", 28, 150};
  } else {
    return false;
  }
  return true;
}

// The last path element is read from both ends: letter, one digit and set in front, "c" and suffix
// behind, and what remains is the index. With set "ab" and suffix "x", "f1ab03cx" gives f, 1 and
// 3. The letter is not checked here; TalkerFor refuses an unknown one. The outputs are set only on
// success.
bool SplitItemName(const std::string& windowsName, const CorpusEntry& row, char& letter, int& number, int& index) {
  const size_t slash = windowsName.rfind('\\');
  const std::string element = slash == std::string::npos ? windowsName : windowsName.substr(slash + 1);
  const std::string set = row.setId;
  const std::string tail = std::string("c") + row.suffix;
  // Leaves room for an index of at least one character, so the front and back parts cannot overlap
  // and the length computed for substr below cannot wrap around.
  if (element.size() < 2 + set.size() + 1 + tail.size()) return false;
  if (element.compare(element.size() - tail.size(), tail.size(), tail) != 0) return false;
  if (element.compare(2, set.size(), set) != 0) return false;
  if (!std::isdigit(static_cast<unsigned char>(element[1]))) return false;
  const std::string digits = Trimmed(element.substr(2 + set.size(), element.size() - tail.size() - 2 - set.size()));
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  letter = element[0];
  number = element[1] - '0';
  index = std::atoi(digits.c_str());
  return true;
}

bool PlanCorpusItems(std::vector<ItemPlan>& items, std::string& error) {
  items.clear();
  ConditionTarget targets[kConditionCount];
  // Every title is parsed before any row is read, so a bad title fails the plan even if no row
  // uses its condition.
  for (int c = 0; c < kConditionCount; ++c) {
    std::string why;
    if (!ParseConditionTitle(conditionTitles[c], targets[c], why)) {
      error = "condition " + std::to_string(c) + " title " + why;
      return false;
    }
  }
  for (const CorpusEntry* row = corpusTable; row->condition != -1; ++row) {
    // Must precede the use of the condition as an index into targets; the loop itself ends only at
    // -1.
    if (row->condition < 0 || row->condition >= kConditionCount) {
      error = "corpus row with condition " + std::to_string(row->condition);
      return false;
    }
    CorpusEnumerator enumerator;
    // The row is passed on the first call only; the later calls pass null and continue from the
    // state in enumerator.
    for (const std::string* name = NextCorpusFileName(enumerator, row); name != nullptr;
         name = NextCorpusFileName(enumerator, nullptr)) {
      ItemPlan item;
      item.windowsName = *name;
      item.condition = row->condition;
      item.target = targets[row->condition];
      item.row = row;
      if (!DriveRelativePath(*name, item.relativePath)) {
        error = "base name without a drive: " + *name;
        return false;
      }
      // Filled only to prove that the name has a voice; the item keeps letter and number instead.
      Talker talker;
      if (!SplitItemName(*name, *row, item.letter, item.number, item.index) ||
          !TalkerFor(item.letter, item.number, talker)) {
        error = "base name whose last element is not <f|m><1|2><set><index>c<suffix>: " + *name;
        return false;
      }
      // The sentence key leaves out the talker, so f1 and m2 with the same index speak the same
      // sentences. Neither key holds the condition, so items that differ only in it share a
      // recording key, and with it one synthesis.
      item.sentenceKey = std::string("exp") + row->expId + "/" + row->setId + "/" + std::to_string(item.index);
      item.recordingKey = item.sentenceKey + "/" + item.letter + std::to_string(item.number);
      items.push_back(item);
    }
  }
  return true;
}

std::vector<std::string> ParseSentenceText(const std::string& text) {
  std::vector<std::string> sentences;
  size_t begin = 0;
  // begin may equal the size, where substr still gives an empty line that is skipped. After the
  // last line, end is the size and begin passes it, which ends the loop.
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(begin, end - begin));
    if (!line.empty() && line[0] != '#') sentences.push_back(line);
    begin = end + 1;
  }
  return sentences;
}

// Gives `count` different indices below poolSize, or the whole pool when it is smaller. The key
// alone drives the draw, so a smaller count yields the beginning of a larger one's order.
std::vector<int> SentenceOrder(const std::string& sentenceKey, int poolSize, int count) {
  std::vector<int> pool;
  for (int i = 0; i < poolSize; ++i) pool.push_back(i);
  if (count > poolSize) count = poolSize;
  if (count < 0) count = 0;
  // A partial Fisher-Yates shuffle driven by the key.
  Random random;
  random.state = HashText(sentenceKey);
  for (int i = 0; i < count; ++i) {
    // span is at least 1 because count was cut to poolSize. Positions below i are already drawn
    // and stay put: in a pool of 5, bits 13 pick 3 and give 3 1 2 0 4, then bits 6 pick 1 + 6 % 4
    // = 3 and give 3 0 2 1 4.
    const uint64_t span = static_cast<uint64_t>(poolSize - i);
    const int pick = i + static_cast<int>(NextBits(random) % span);
    std::swap(pool[static_cast<size_t>(i)], pool[static_cast<size_t>(pick)]);
  }
  pool.resize(static_cast<size_t>(count));
  return pool;
}

}  // namespace korvidal::corpus
