/*
 * Pins the resource file format from three sides: reading a valid file, writing exact bytes, and
 * refusing malformed input with a telling message. Numbers are little-endian. An eight-byte file
 * header carries the version and the record count, and each record has type, id and a four-byte
 * size ahead of its data. Parsed resources point into the caller's buffer, so that buffer must
 * outlive them.
 */
#include "resource_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pm::resources::ParseResourceFile;
using pm::resources::Resource;
using Bytes = std::vector<std::uint8_t>;

TEST(ResourceFile, ReadsRecordsInOrder)
{
    // The file header fills offsets 0 to 7 and the first record's header 8 to 15, so its data
    // start at 16. The id bytes 0, 1 read as 0 + 1 * 256 = 256.
    const Bytes file = {'P', 'M', 'R', 'S', 1, 0, 2, 0,
                        4, 0, 0, 1, 3, 0, 0, 0, 'a', 'b', 'c',
                        0xFF, 0xFF, 7, 0, 0, 0, 0, 0};
    std::vector<Resource> out;
    std::string error;
    ASSERT_TRUE(ParseResourceFile(file, out, error)) << error;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, 4);
    EXPECT_EQ(out[0].id, 256);
    EXPECT_EQ(std::string(out[0].bytes.begin(), out[0].bytes.end()), "abc");
    EXPECT_EQ(out[0].bytes.data(), file.data() + 16); // read in place
    EXPECT_EQ(out[1].type, 0xFFFF);
    EXPECT_EQ(out[1].id, 7);
    EXPECT_TRUE(out[1].bytes.empty());
}

TEST(ResourceFile, EncodingIsTheFormat)
{
    const std::uint8_t menu[] = {'m', 0};
    // 0x1234 has two different bytes, so a swapped byte order would show. The second resource has
    // no data and adds just its eight-byte header.
    const Resource resources[] = {{3, 1, menu}, {4, 0x1234, {}}};
    Bytes out;
    std::string error;
    ASSERT_TRUE(pm::resources::EncodeResourceFile(resources, out, error)) << error;
    EXPECT_EQ(out, (Bytes{'P', 'M', 'R', 'S', 1, 0, 2, 0,
                          3, 0, 1, 0, 2, 0, 0, 0, 'm', 0,
                          4, 0, 0x34, 0x12, 0, 0, 0, 0}));
}

// Every refusal names what is wrong; nothing past the end of the bytes is read (under the
// address sanitizer each case lies in a heap block of exactly its size).
TEST(ResourceFile, MalformedFilesAreRefused)
{
    struct Case {
        const char* what;
        Bytes file;
        const char* error;
    };
    // Cuts fall in the file header, in a record header and in the data. The size near 4 GiB
    // catches a bounds check that adds the size to an offset, since that sum can wrap in 32 bits
    // and look small.
    const Case cases[] = {
        {"empty", {}, "not a resource file"},
        {"short header", {'P', 'M', 'R', 'S', 1, 0, 0}, "not a resource file"},
        {"other magic", {'P', 'M', 'R', 'X', 1, 0, 0, 0}, "not a resource file"},
        {"version 2", {'P', 'M', 'R', 'S', 2, 0, 0, 0}, "version 2, but only version 1"},
        {"count past the end", {'P', 'M', 'R', 'S', 1, 0, 1, 0}, "ends inside the header of record 1 of 1"},
        {"record header cut", {'P', 'M', 'R', 'S', 1, 0, 1, 0, 4, 0, 1, 0, 1, 0, 0}, "ends inside the header of record 1"},
        {"size past the end", {'P', 'M', 'R', 'S', 1, 0, 1, 0, 4, 0, 1, 0, 2, 0, 0, 0, 'x'},
         "record 1 (type 4, id 1) has 2 bytes, but only 1 follow"},
        {"size near 4 GiB", {'P', 'M', 'R', 'S', 1, 0, 1, 0, 4, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         "has 4294967295 bytes, but only 0 follow"},
        {"bytes after the last record", {'P', 'M', 'R', 'S', 1, 0, 0, 0, 0}, "1 bytes follow the last of 0 records"},
        {"type and id twice", {'P', 'M', 'R', 'S', 1, 0, 2, 0, 3, 0, 1, 0, 0, 0, 0, 0, 3, 0, 1, 0, 0, 0, 0, 0},
         "record 2: type 3, id 1 is given twice"},
    };
    for (const Case& c : cases) {
        std::vector<Resource> out;
        std::string error;
        EXPECT_FALSE(ParseResourceFile(c.file, out, error)) << c.what;
        // Matching a part of the message is enough, so the parser may put more text around it.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

} // namespace
