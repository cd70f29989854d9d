#pragma once
// A uniform 2D grid over points that move one at a time: the broad phase of the
// streaming passes. Points are small integer values (registry slots), each in at most
// one cell, and carry their height and a squared reach so that a query's caller tests
// them without looking anything up; only the cells that hold points exist. A query
// visits every point whose cell overlaps a square around a position.

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

class CSpatialGrid {
public:
  struct tPoint {
    uint32_t m_uiValue;
    float m_fX, m_fY, m_fZ;
    float m_fReach2;
  };

  // Drops every point and sets the cell size (at least 1).
  void Reset(double cellSize);
  double GetCellSize() const { return m_dCell; }
  bool IsEmpty() const { return m_Count == 0; }
  bool Contains(uint32_t value) const { return value < m_Places.size() && m_Places[value].m_uiBucket != NONE; }
  // Adds the point, or moves it when it is there. x and y must be finite.
  void Place(uint32_t value, float x, float y, float z = 0, float reach2 = 0);
  void Remove(uint32_t value);

  // Calls fn(point) for every point in a cell that overlaps the square of half side
  // radius around (x, y): certainly every point within that distance on x and y.
  template <class F>
  void Query(double x, double y, double radius, F&& fn) const;

private:
  static constexpr uint32_t NONE = ~uint32_t{0};
  struct tPlace {
    uint32_t m_uiBucket = NONE;
    uint32_t m_uiIndex = 0;
  };
  int64_t Cell(double coordinate) const { return static_cast<int64_t>(std::floor(coordinate / m_dCell)); }
  static uint64_t Key(int64_t cx, int64_t cy) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(cx)) << 32) | static_cast<uint32_t>(cy);
  }
  template <class F>
  void VisitBucket(uint32_t bucket, F& fn) const {
    for (const tPoint& point : m_Buckets[bucket].m_Points)
      fn(point);
  }

  struct tBucket {
    uint64_t m_uiKey = 0;
    std::vector<tPoint> m_Points;
  };
  double m_dCell = 1;
  size_t m_Count = 0;
  std::vector<tPlace> m_Places;                    // by value
  std::unordered_map<uint64_t, uint32_t> m_Cells;  // cell key -> bucket
  std::vector<tBucket> m_Buckets;
  std::vector<uint32_t> m_FreeBuckets;
};

template <class F>
void CSpatialGrid::Query(double x, double y, double radius, F&& fn) const {
  if (m_Count == 0)
    return;
  const int64_t x0 = Cell(x - radius), x1 = Cell(x + radius);
  const int64_t y0 = Cell(y - radius), y1 = Cell(y + radius);
  // A square wider than the occupied cells: every cell is looked at instead.
  if (static_cast<double>(x1 - x0 + 1) * static_cast<double>(y1 - y0 + 1) > static_cast<double>(m_Cells.size())) {
    for (const auto& [key, bucket] : m_Cells) {
      const int64_t cx = static_cast<int32_t>(key >> 32), cy = static_cast<int32_t>(key & 0xFFFFFFFFu);
      if (cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1)
        VisitBucket(bucket, fn);
    }
    return;
  }
  for (int64_t cy = y0; cy <= y1; ++cy) {
    for (int64_t cx = x0; cx <= x1; ++cx) {
      if (auto it = m_Cells.find(Key(cx, cy)); it != m_Cells.end())
        VisitBucket(it->second, fn);
    }
  }
}
