// Colour reduction of a screenshot: an 8-level octree of the pixels, reduced whenever
// it has more than 256 leaves, gives the palette.
#include <array>
#include <memory>
#include <unordered_map>

#include "encodings/Screenshot.h"

namespace dz {

namespace {
constexpr int Levels = 8;
constexpr std::size_t MaxColours = 256;

// A node's count and sums are non-zero only once it is a leaf; children are owned, so resetting
// one frees its subtree.
struct TNode {
  bool leaf = false;
  std::uint64_t count = 0, red = 0, green = 0, blue = 0;
  std::array<std::unique_ptr<TNode>, 8> children;
};

class TOctree {
 public:
  void Add(std::uint32_t rgb) {
    const unsigned r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    TNode* node = &root_;
    // The walk stops at a leaf, so after a Reduce every later colour under a merged node lands in
    // that node.
    for (int level = 0; level < Levels && !node->leaf; ++level) {
      const int shift = 7 - level;
      // Each level takes one bit of red, green and blue from the top: index = r*4 + g*2 + b, so
      // (255,0,0) goes to child 4 at every level.
      const int index = static_cast<int>((r >> shift & 1) * 4 + (g >> shift & 1) * 2 + (b >> shift & 1));
      std::unique_ptr<TNode>& child = node->children[index];
      if (!child) {
        child = std::make_unique<TNode>();
        if (level + 1 == Levels) {
          child->leaf = true;
          ++leaves_;
        } else {
          // Every new inner node is listed at its level as a candidate for Reduce; level-8 nodes
          // are leaves and are never listed.
          reducible_[level + 1].push_back(child.get());
        }
      }
      node = child.get();
    }
    // The pixel is added to its leaf's count and sums, then leaves are merged until no more than
    // 256 remain.
    node->count++;
    node->red += r;
    node->green += g;
    node->blue += b;
    while (leaves_ > MaxColours) Reduce();
  }

  // The leaves' colours, depth first, children in index order.
  std::vector<std::uint32_t> Colours() const {
    std::vector<std::uint32_t> colours;
    Collect(root_, colours);
    return colours;
  }

 private:
  // Merges the children of the last-made node of the deepest level that has any.
  void Reduce() {
    // A level is chosen only when every deeper list is empty, so the popped node's children are
    // leaves whose sums fold into it.
    for (int level = Levels - 1; level >= 0; --level) {
      if (reducible_[level].empty()) continue;
      TNode* node = reducible_[level].back();
      reducible_[level].pop_back();
      std::size_t merged = 0;
      for (auto& child : node->children) {
        if (!child) continue;
        node->count += child->count;
        node->red += child->red;
        node->green += child->green;
        node->blue += child->blue;
        child.reset();
        ++merged;
      }
      node->leaf = true;
      // Example: with 257 leaves, merging a node with 3 children gives 257 + 1 - 3 = 255.
      leaves_ = leaves_ + 1 - merged;
      return;
    }
  }

  static void Collect(const TNode& node, std::vector<std::uint32_t>& palette) {
    if (node.leaf) {
      // The guard avoids division by zero; the colour is the average of the sums, so (10,0,0) and
      // (20,0,0) in one leaf give (15,0,0).
      const std::uint64_t n = node.count ? node.count : 1;
      palette.push_back(static_cast<std::uint32_t>(node.red / n << 16 | node.green / n << 8 | node.blue / n));
      return;
    }
    for (const auto& child : node.children)
      if (child) Collect(*child, palette);
  }

  TNode root_;
  // The root is listed at level 0, so the whole tree can collapse into a single leaf.
  std::array<std::vector<TNode*>, Levels> reducible_{{{&root_}}};
  std::size_t leaves_ = 0;
};

int Distance(std::uint32_t a, std::uint32_t b) {
  const int dr = static_cast<int>(a >> 16 & 0xFF) - static_cast<int>(b >> 16 & 0xFF);
  const int dg = static_cast<int>(a >> 8 & 0xFF) - static_cast<int>(b >> 8 & 0xFF);
  const int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
  // Squared distance, at most 3 × 255² = 195075, which fits in an int.
  return dr * dr + dg * dg + db * db;
}
}  // namespace

TPalettedImage ReduceColours(const TScreenshot& shot) {
  TOctree tree;
  for (int y = 0; y < shot.Height; ++y)
    for (int x = 0; x < shot.Width; ++x) tree.Add(shot.At(x, y));
  TPalettedImage image;
  image.Palette = tree.Colours();
  const std::size_t used = image.Palette.size();  // the zero padding is not a colour of the picture
  // Padded to 256 entries for the full PLTE chunk; the padded entries are never chosen as indices.
  image.Palette.resize(MaxColours, 0);
  // Caches the chosen index per distinct colour, so the linear search runs once per colour and not
  // once per pixel.
  std::unordered_map<std::uint32_t, std::uint8_t> nearest;
  image.Indices.reserve(static_cast<std::size_t>(shot.Width) * shot.Height);
  for (int y = 0; y < shot.Height; ++y)
    for (int x = 0; x < shot.Width; ++x) {
      const std::uint32_t rgb = shot.At(x, y);
      auto found = nearest.find(rgb);
      if (found == nearest.end()) {
        std::size_t best = 0;
        // Searches only the used entries, by distance, not by the leaf the pixel fell into; the
        // strict < keeps the lower index on ties.
        for (std::size_t i = 1; i < used; ++i)
          if (Distance(rgb, image.Palette[i]) < Distance(rgb, image.Palette[best])) best = i;
        found = nearest.emplace(rgb, static_cast<std::uint8_t>(best)).first;
      }
      image.Indices.push_back(found->second);
    }
  return image;
}

}  // namespace dz
