// The lowered search fields of the items the scan and item_for_path build,
// and the search over them.

#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/item_for_path.h"
#include "library/scan.h"
#include "library/scan_support.h"
#include "library/search_items.h"
#include "library/search_text.h"
#include "library/temp_tree.h"
#include "util/unicode.h"

namespace sv {
namespace {

using test_tree::next_generation;
using test_tree::TempTree;
using test_tree::touch_utc;

// Files whose fields need more than ASCII lowering: a final sigma in a
// title ("ΟΔΟΣ"; in the name "ΟΔΟΣ.jpg" the sigma is followed by ".jpg"
// and is not final) and in a folder name, and a capital I with dot above
// that lowers to two code points.
const char* const kFiles[] = {
    "ΤΑΞΙΔΙ ΣΤΗ ΡΟΔΟΣ/ΟΔΟΣ.jpg",
    "Trip/İstanbul.jpg",
    "Trip/Sunset Beach.MP4",
    "Trip/IMG_20230105_101500.jpg",
    "ΣΟΦΙΑ.png",
};

class LoweredFields : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kFiles) touch_utc(tree.file(std::string("Media/") + name, 5), "2024-03-09 12:00:00");
        touch_utc(tree.file("Loose/ΟΔΟΣ.jpg", 5), "2024-03-09 12:00:00");
        touch_utc(tree.file("Loose/İstanbul.jpg", 5), "2024-03-09 12:00:00");
        state.folders->replace({tree.text() + "/Media"});
        run_scan(state, next_generation(state));
        ASSERT_EQ(state.index->snapshot().size(), std::size(kFiles));
        for (const char* name : {"ΟΔΟΣ.jpg", "İstanbul.jpg"}) {
            ASSERT_TRUE(item_for_path(state, (tree.root() / "Loose" / name).string())) << name;
        }
    }

    TempTree tree;
    LibraryState state;
};

// The fields lowered one at a time, as the search compares them.
std::vector<std::string> lowered_fields(const MediaItem& item) {
    return {unicode_lower(item.group), unicode_lower(item.title), unicode_lower(item.folder),
            unicode_lower(item.name)};
}

std::vector<std::string> stored_fields(const MediaItem& item) {
    const SearchText search = search_text_of(item);
    std::vector<std::string> out;
    for (std::size_t k = 0; k < 4; ++k) out.emplace_back(search.field(k));
    return out;
}

TEST_F(LoweredFields, EachFieldIsLoweredOnItsOwn) {
    const std::vector<MediaItem> index = state.index->snapshot();
    ASSERT_EQ(index.size(), std::size(kFiles) + 2);
    for (const MediaItem& item : index) {
        const std::vector<std::string> lowered = lowered_fields(item);
        EXPECT_EQ(stored_fields(item), lowered) << item.path;
        // Nothing but the four fields is stored.
        EXPECT_EQ(search_text_of(item).text, lowered[0] + lowered[1] + lowered[2] + lowered[3]) << item.path;
    }

    struct Expect {
        const char* name;
        std::size_t field;
        std::string lowered;
    };
    const Expect expected[] = {
        {"ΟΔΟΣ.jpg", 1, "οδος"},                  // title: final sigma
        {"ΟΔΟΣ.jpg", 3, "οδοσ.jpg"},              // name: the sigma is not final here
        {"İstanbul.jpg", 3, "i\xCC\x87stanbul.jpg"},  // i and a combining dot above
        {"ΣΟΦΙΑ.png", 1, "σοφια"},
    };
    for (const Expect& e : expected) {
        int seen = 0;
        for (const MediaItem& item : index) {
            if (item.name != e.name) continue;
            EXPECT_EQ(search_text_of(item).field(e.field), e.lowered) << e.name << " " << item.path;
            ++seen;
        }
        EXPECT_EQ(seen, e.name == std::string("ΣΟΦΙΑ.png") ? 1 : 2) << e.name;  // scanned, and added by path
    }
    for (const MediaItem& item : index) {
        if (item.name == "ΟΔΟΣ.jpg" && item.folder != "Loose") {
            EXPECT_EQ(search_text_of(item).field(2), "ταξιδι στη ροδος");  // folder: final sigma
        }
    }
}

// The search of the whole index (over its arena) answers exactly what the
// item-by-item search, which lowers each field as it goes, answers for a
// list that admits every item; and lists that admit fewer narrow it down.
TEST_F(LoweredFields, SearchAnswersAsWhenLoweringPerQuery) {
    const std::vector<MediaItem> index = state.index->snapshot();
    IdSet every;
    for (const MediaItem& item : index) every.insert(item.id);
    const std::vector<std::string> texts = {
        "ΟΔΟΣ", "οδος", "οδοσ", "Οδοσ.JPG", "ΡΟΔΟΣ", "İstanbul", "istanbul", "\xCC\x87", "trip", " TRIP ",
        "sunset", "March 2024", "2024", ".jpg", "i", "σ", "ς", "Thursday 5 January 2023", "\xE2\x80\x83" "beach ",
    };
    for (const std::string& text : texts) {
        for (std::uint64_t offset : {0, 1}) {
            const Json whole = search_items(state, text, offset, 2, std::nullopt);
            EXPECT_EQ(whole, search_items(state, text, offset, 2, every)) << text << " at " << offset;
            EXPECT_EQ(search_items(state, text, offset, 2, IdSet{}).at("count"), 0) << text;
        }
        // One admitted item: found exactly when the whole index finds it.
        const Json one = search_items(state, text, 0, 300, IdSet{index.front().id});
        const Json all = search_items(state, text, 0, 300, std::nullopt);
        bool listed = false;
        for (const Json& item : all.at("items")) {
            listed = listed || item.at("id") == index.front().id;
        }
        EXPECT_EQ(one.at("count"), listed ? 1 : 0) << text;
    }
    EXPECT_EQ(search_items(state, "ΟΔΟΣ", 0, 60, std::nullopt).at("count"), 2);  // the two titles
    EXPECT_EQ(search_items(state, "istanbul", 0, 60, std::nullopt).at("count"), 0);
    EXPECT_EQ(search_items(state, "İSTANBUL", 0, 60, std::nullopt).at("count"), 2);
}

// A needle made of the end of one field and the start of the next is no
// match, though the stored fields lie one after another.
TEST_F(LoweredFields, NeedleAcrossTwoFieldsDoesNotMatch) {
    const std::vector<MediaItem> index = state.index->snapshot();
    int tried = 0;
    for (const MediaItem& item : index) {
        for (std::size_t k = 0; k + 1 < 4; ++k) {
            const SearchText search = search_text_of(item);
            const std::string left(search.field(k)), right(search.field(k + 1));
            if (left.size() < 3 || right.size() < 3) continue;
            const std::string needle = left.substr(left.size() - 3) + right.substr(0, 3);
            bool inside_a_field = false;
            for (const MediaItem& other : index) {
                for (const std::string& field : stored_fields(other)) {
                    inside_a_field = inside_a_field || field.find(needle) != std::string::npos;
                }
            }
            if (inside_a_field) continue;
            EXPECT_EQ(search_items(state, needle, 0, 60, std::nullopt).at("count"), 0) << needle;
            ++tried;
        }
    }
    EXPECT_GE(tried, 10);

    // A needle holding a NUL byte matches nothing either.
    EXPECT_EQ(search_items(state, std::string("trip\0img", 8), 0, 60, std::nullopt).at("count"), 0);
}

// Each field is lowered as a whole and on its own; an empty field stays
// empty between its neighbours.
TEST(SearchTextOf, LowersEachFieldOnItsOwn) {
    MediaItem item;
    item.group = "Undated";
    item.title = "ΟΔΟΣ";
    item.name = "ΟΔΟΣ.jpg";
    EXPECT_EQ(stored_fields(item), (std::vector<std::string>{"undated", "οδος", "", "οδοσ.jpg"}));
    item.title = "Beach";
    item.folder = "Ἀθῆναι";
    EXPECT_EQ(stored_fields(item), lowered_fields(item));
    EXPECT_EQ(search_text_of(item).text, "undatedbeach" + unicode_lower("Ἀθῆναι") + "οδοσ.jpg");
}

}  // namespace
}  // namespace sv
