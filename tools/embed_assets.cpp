// embed_assets FOLDER OUTPUT: writes the C++ source of the asset table for the files in FOLDER.
#include <fstream>
#include <iostream>

#include "parlune/tools/asset_embedding.hpp"

// Reads the folder, generates the source in memory and only then opens the output, so a failure
// before that leaves an existing output file untouched. Wrong usage exits with 2, any other
// reported failure with 1.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets FOLDER OUTPUT\n";
    return 2;
  }
  const auto files = parlune::tools::read_asset_folder(argv[1]);
  if (!files) {
    std::cerr << "embed_assets: " << files.error() << "\n";
    return 1;
  }
  if (files->empty()) {
    std::cerr << "embed_assets: " << argv[1] << " holds no files\n";
    return 1;
  }
  const auto source = parlune::tools::generate_asset_source(*files);
  if (!source) {
    std::cerr << "embed_assets: " << source.error() << "\n";
    return 1;
  }
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << *source;
  // Closing flushes the buffered text first, so the check below also catches a write that fails
  // only then.
  output.close();
  if (!output) {
    std::cerr << "embed_assets: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
