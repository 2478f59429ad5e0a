// The bare window's page files, compiled in from bench/bare/page/.
#pragma once

#include <cstddef>

struct BarePage {
  const char* path;
  const char* content_type;
  const unsigned char* body;
  std::size_t size;
};

const BarePage* find_bare_page(const char* path);
