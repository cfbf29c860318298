/*
 * Unifies separators and strips trailing ones: "D:/Trip//" gives "D:\Trip", and "/" gives an empty
 * key.
 */
#include "library/folder_key.h"

namespace sv {

std::string normalize_folder(std::string_view folder) {
    std::string key(folder);
    for (char& c : key) {
        if (c == '/') c = '\\';
    }
    while (!key.empty() && key.back() == '\\') key.pop_back();
    return key;
}

}  // namespace sv
