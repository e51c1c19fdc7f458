// Documentation that lists what the code holds, checked against the code's own
// tables: the stored group and zone fields of docs/FORMAT.md, and the README's
// table of SFZ opcodes.
#include "InstrumentFields.h"
#include "SfzImport.h"
#include "gui/CPlayerGUI.h"
#include "gui/ControlBindings.h"
#include "instrument/TGroup.h"
#include "instrument/TZone.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
juce::String sourceFile(const char* name)
{
    return juce::File(TSP_SOURCE_DIR).getChildFile(name).loadFileAsString();
}

// The rows of the first table after `heading`, split into trimmed cells.
std::vector<juce::StringArray> tableAfter(const juce::String& text, const juce::String& heading)
{
    std::vector<juce::StringArray> rows;
    const auto after = text.fromFirstOccurrenceOf(heading + "\n", false, false);
    bool inTable = false;
    for (const auto& line : juce::StringArray::fromLines(after))
    {
        if (! line.startsWith("|"))
        {
            if (inTable)
                break;
            continue;
        }
        inTable = true;
        if (line.startsWith("|---") || line.startsWith("| Offset") || line.startsWith("| SFZ"))
            continue;
        auto cells = juce::StringArray::fromTokens(line.substring(1, line.length() - 1), "|", "");
        cells.trim();
        rows.push_back(cells);
    }
    return rows;
}

juce::StringArray backticked(const juce::String& cell)
{
    juce::StringArray names;
    for (auto rest = cell; rest.contains("`");)
    {
        const auto name = rest.fromFirstOccurrenceOf("`", false, false).upToFirstOccurrenceOf("`", false, false);
        names.add(name);
        rest = rest.fromFirstOccurrenceOf("`", false, false).fromFirstOccurrenceOf("`", false, false);
    }
    return names;
}

TEST(DocumentedTables, FormatListsEveryStoredFieldAtItsOffset)
{
    const auto doc = sourceFile("docs/FORMAT.md");
    ASSERT_TRUE(doc.isNotEmpty());
    const struct
    {
        const char* heading;
        const std::vector<FieldSpec>& fields;
        size_t blockSize;
    } blocks[] = { { "## Group block", groupFields(), sizeof(TGroupBlock) },
                   { "## Zone block", zoneFields(), sizeof(TZoneBlock) } };
    for (const auto& b : blocks)
    {
        SCOPED_TRACE(b.heading);
        std::map<size_t, std::string> code, documented;
        size_t end = 0;
        for (const auto& f : b.fields)
        {
            code[f.offset] = f.name;
            end = std::max(end, f.offset + (f.kind == FieldSpec::Kind::frame ? 8 : 4));
        }
        size_t reservedAt = 0, reservedBytes = 0;
        for (const auto& row : tableAfter(doc, b.heading))
        {
            ASSERT_GE(row.size(), 3) << row.joinIntoString("|");
            const auto offset = static_cast<size_t>(row[0].getIntValue());
            if (row[2] == "reserved")
            {
                reservedAt = offset;
                reservedBytes = static_cast<size_t>(row[1].getIntValue());
                continue;
            }
            const auto names = backticked(row[2]);
            ASSERT_EQ(names.size(), 1) << row.joinIntoString("|");
            documented[offset] = names[0].toStdString();
        }
        EXPECT_EQ(documented, code);
        EXPECT_EQ(reservedAt, end);
        EXPECT_EQ(reservedAt + reservedBytes, b.blockSize);
    }
}

TEST(DocumentedTables, ReadmeListsEverySfzOpcodeWithItsHandling)
{
    const auto readme = sourceFile("README.md");
    ASSERT_TRUE(readme.isNotEmpty());
    std::map<std::string, std::string> documented, code;
    for (const auto& row : tableAfter(readme, "### SFZ import"))
    {
        ASSERT_GE(row.size(), 3) << row.joinIntoString("|");
        for (const auto& name : backticked(row[0]))
            documented[name.toStdString()] = row[1].toStdString();
    }
    for (const auto& op : sfzOpcodeTable())
    {
        using Kind = SfzOpcodeHandling::Kind;
        code[op.name] = op.kind == Kind::mapped ? "mapped" : op.kind == Kind::approximated ? "approximated" : "ignored";
    }
    EXPECT_EQ(documented, code);
}
TEST(DocumentedTables, ReadmeNamesEveryInterpolationAsThePanelAndThePackDo)
{
    const auto readme = sourceFile("README.md");
    std::vector<std::string> documented, code;
    for (const auto& row : tableAfter(readme, "### Interpolation"))
    {
        if (row[0] == "value")
            continue;   // the heading row
        ASSERT_GE(row.size(), 3) << row.joinIntoString("|");
        const auto packName = backticked(row[2]);
        ASSERT_EQ(packName.size(), 1) << row.joinIntoString("|");
        documented.push_back((row[0] + " " + row[1] + " " + packName[0]).toStdString());
    }
    const auto panel = CPlayerGUI::comboItemsFor(ControlBindings::ComboMode::interpolation);
    const auto& pack = findField(settingFields(), "interpolation")->choices;
    ASSERT_EQ(static_cast<size_t>(panel.size()), pack.size());
    for (size_t k = 0; k < pack.size(); ++k)
        code.push_back(std::to_string(k) + " " + panel[static_cast<int>(k)].toStdString() + " " + pack[k]);
    EXPECT_EQ(documented, code);
}
}   // namespace
