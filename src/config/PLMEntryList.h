#pragma once
// An immutable list of entries as the configuration hands it out: a reload builds new
// entries and swaps the list; nobody changes an entry once it is stored.
#include <memory>
#include <vector>

template <class T>
using PLMEntryList = std::shared_ptr<const std::vector<std::shared_ptr<const T>>>;
