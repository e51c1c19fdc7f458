// Where a stored sample path leads, relative to the instrument file.
#include "instrument/SamplePath.h"

#include <gtest/gtest.h>

namespace
{
TEST(SamplePath, ResolvesAgainstTheInstrumentFolder)
{
    struct Case
    {
        const char* sample;
        const char* instrument;
        const char* expected;
    };
    const Case cases[] = {
        { "..\\Samples\\C4.wav", "/lib/Instruments/Piano/Piano.tse", "/lib/Instruments/Samples/C4.wav" },
        { "Samples/C4.wav", "/lib/Instruments/Piano/Piano.tse", "/lib/Instruments/Piano/Samples/C4.wav" },
        { "Samples\\C4.wav", "/lib/Piano.tse", "/lib/Samples/C4.wav" },
        { "../../x.wav", "/a/b/c/i.tse", "/a/x.wav" },
        // Every "../" counts, wherever it stands.
        { "Samples/../Other/x.wav", "/a/b/i.tse", "/a/Other/x.wav" },
        // Climbing stops at the top.
        { "../../../x.wav", "/a/i.tse", "/x.wav" },
        // Windows-style instrument paths keep working.
        { "x.wav", "D:\\Lib\\Piano.tse", "D:/Lib/x.wav" },
        // Taken as they are: drives, leading separators, instruments on "." paths, empty.
        { "D:\\Samples\\C4.wav", "/lib/Piano.tse", "D:\\Samples\\C4.wav" },
        { "\\\\server\\share\\C4.wav", "/lib/Piano.tse", "\\\\server\\share\\C4.wav" },
        { "/abs/C4.wav", "/lib/Piano.tse", "/abs/C4.wav" },
        { "Samples/C4.wav", "./Piano.tse", "Samples/C4.wav" },
        { "", "/lib/Piano.tse", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveSamplePath(c.sample, c.instrument), c.expected) << c.sample << " from " << c.instrument;
}
}   // namespace
