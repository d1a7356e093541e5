// The items of the demo database and what each of them is made of.
#include "item_plan.h"

#include <cctype>
#include <cstdint>
#include <utility>

#include "seeded_random.h"

namespace korvidal::corpus {

namespace {

// Turns the corpus table into item plans and derives the order of spoken sentences from string
// keys. PlanCorpusItems gives the table walk two callbacks: one checks a row's condition, the
// other fills in path, target, talker identity and keys. The generator later passes the sentence
// key to SentenceOrder and groups items by recording key, so that items with equal keys share one
// speech.
std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

ConditionTarget TargetOf(const Condition& condition) {
  ConditionTarget target;
  target.noise = condition.noise;
  target.snrDb = condition.snrDb;
  target.levelDbov = condition.levelDbov;
  return target;
}

bool DriveRelativePath(const std::string& windowsName, std::string& relativePath) {
  // Four characters are the least that leave a path after the drive prefix; "C:\a\b" becomes
  // "a/b". On false relativePath is untouched.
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

// The list is cleared only at the start, so after a failure it can still hold a partial plan.
bool PlanCorpusItems(std::vector<ItemPlan>& items, std::string& error) {
  items.clear();
  const auto checkRow = [&error](const CorpusEntry& row) {
    if (row.condition >= 0 && row.condition < kConditionCount) return true;
    error = "corpus row with condition " + std::to_string(row.condition);
    return false;
  };
  const auto planItem = [&items, &error](const CorpusItem& found) {
    const CorpusEntry& row = *found.row;
    const std::string& name = *found.baseName;
    ItemPlan item;
    item.windowsName = name;
    item.condition = row.condition;
    // This index is unchecked here and relies on checkRow having accepted the row.
    item.target = TargetOf(kConditions[row.condition]);
    item.row = found.row;
    if (!DriveRelativePath(name, item.relativePath)) {
      error = "base name without a drive: " + name;
      return false;
    }
    item.letter = found.letter;
    item.number = found.number;
    item.index = found.index;
    // Looked up only to reject an item without a talker while planning; the result is dropped.
    Talker talker;
    if (!TalkerFor(item.letter, item.number, talker)) {
      error = "base name of no talker: " + name;
      return false;
    }
    // The sentence key omits the talker, so different talkers with the same key get the same
    // sentence order. Neither key names the condition.
    item.sentenceKey = std::string("exp") + row.expId + "/" + row.setId + "/" + std::to_string(item.index);
    item.recordingKey = item.sentenceKey + "/" + item.letter + std::to_string(item.number);
    items.push_back(item);
    return true;
  };
  return WalkCorpus(corpusTable, checkRow, planItem);
}

std::vector<std::string> ParseSentenceText(const std::string& text) {
  std::vector<std::string> sentences;
  size_t begin = 0;
  // With <=, text ending in a newline yields one last empty line, which is dropped; begin then
  // passes the size and the loop ends.
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(begin, end - begin));
    if (!line.empty() && line[0] != '#') sentences.push_back(line);
    begin = end + 1;
  }
  return sentences;
}

std::vector<int> SentenceOrder(const std::string& sentenceKey, int poolSize, int count) {
  std::vector<int> pool;
  for (int i = 0; i < poolSize; ++i) pool.push_back(i);
  // Capping count at poolSize keeps span at least 1, so the modulo never divides by zero.
  if (count > poolSize) count = poolSize;
  if (count < 0) count = 0;
  // A partial Fisher-Yates shuffle driven by the key.
  Random random;
  random.state = HashText(sentenceKey);
  for (int i = 0; i < count; ++i) {
    const uint64_t span = static_cast<uint64_t>(poolSize - i);
    // With poolSize 5 and i = 1, span is 4 and pick lies in 1 to 4, leaving settled entries alone.
    const int pick = i + static_cast<int>(NextBits(random) % span);
    std::swap(pool[static_cast<size_t>(i)], pool[static_cast<size_t>(pick)]);
  }
  // A smaller count gives a prefix of the longer order for the same key and pool size.
  pool.resize(static_cast<size_t>(count));
  return pool;
}

}  // namespace korvidal::corpus
