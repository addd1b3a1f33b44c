// Build tool: asset_embedder <page build folder> <output .cpp> <table function name> [brotli|plain].
// The files are stored as Brotli streams unless "plain" is given (a build that links no Brotli
// decoder). Rewrites the output only when it changes, so an unchanged page rebuilds nothing.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "app/shell/asset_bundle.hpp"

int main(int argc, char** argv) {
  const std::string_view form = argc == 5 ? argv[4] : "brotli";
  if ((argc != 4 && argc != 5) || (form != "brotli" && form != "plain")) {
    std::cerr << "usage: asset_embedder <dist dir> <output.cpp> <function name> [brotli|plain]\n";
    return 2;
  }
  const auto storage = form == "plain" ? vyre::AssetStorage::Plain : vyre::AssetStorage::Brotli;
  try {
    const auto bundle = vyre::collect_asset_bundle(argv[1], storage);
    const std::string source = vyre::render_asset_table_source(bundle, argv[3]);
    std::ifstream old(argv[2], std::ios::binary);
    std::string previous{std::istreambuf_iterator<char>(old), {}};
    if (old && previous == source) return 0;
    old.close();
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << source;
    out.close();
    if (!out) {
      std::cerr << "asset_embedder: cannot write " << argv[2] << "\n";
      return 1;
    }
    if (bundle.placeholder) {
      std::cerr << "asset_embedder: " << argv[1]
                << " holds no built page; embedding a placeholder page\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "asset_embedder: " << e.what() << "\n";
    return 1;
  }
}
