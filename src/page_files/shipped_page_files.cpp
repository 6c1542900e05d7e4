// The page table itself is generated at build time from frontend/ (see embed_page_files.cpp).
#include "page_files/shipped_page_files.hpp"

#include "shipped_page_files_table.inc"
