// An imported song's title, and the sequence names that carry it, so that tags, info and the
// views name the piece and not only its bars.
#pragma once
#include <string>

namespace convert {

// "Title, bars 12-22": the title leads the sequence's own name, cut so that the whole fits the 31
// characters of a name; without a title the name as it is.
std::string titled_name(const std::string& title, const std::string& name);

// A song's title from its first sequence's name: the title that leads it, else the whole name.
std::string title_of_sequence(const std::string& name);

}  // namespace convert
