// The report's banner and the columns of an item's measures.
#include "corpus/report_names.h"

namespace korvidal {

const MeasureColumnName kMeasureColumns[kMeasureColumnCount] = {
    {"Ksph", true},    {"SNRI_h", false}, {"Kspm", true},  {"SNRI_m", false}, {"Kspl", true},
    {"SNRI_l", false}, {"Ktot", true},    {"SNRI", false}, {"Knse", true},    {"NPLR", false},
};

const MeasureColumn kShownMeasures[kShownMeasureCount] = {kColumnSNRI, kColumnSNRI_h, kColumnSNRI_m, kColumnSNRI_l,
                                                          kColumnNPLR};

}  // namespace korvidal
