/*
 * Keeps two records in step: a value's place (bucket and index) and the points packed in that
 * bucket. Place writes both and Remove undoes both, so a point is found by its value without a
 * search. A bucket serves a cell only while it holds points, then waits on the free list for
 * another.
 */
#include "Multiplayer/SpatialGrid.h"

#include <algorithm>

void CSpatialGrid::Reset(double cellSize) {
  m_dCell = std::max(cellSize, 1.0);
  m_Count = 0;
  std::fill(m_Places.begin(), m_Places.end(), tPlace{});
  m_Cells.clear();
  m_FreeBuckets.clear();
  for (uint32_t bucket = 0; bucket < m_Buckets.size(); ++bucket) {
    m_Buckets[bucket].m_Points.clear();
    m_FreeBuckets.push_back(bucket);
  }
}

void CSpatialGrid::Place(uint32_t value, float x, float y, float z, float reach2) {
  if (value >= m_Places.size())
    m_Places.resize(value + 1);
  const uint64_t key = Key(Cell(x), Cell(y));
  tPlace& place = m_Places[value];
  const tPoint point{value, x, y, z, reach2};
  if (place.m_uiBucket != NONE) {
    tBucket& bucket = m_Buckets[place.m_uiBucket];
    if (bucket.m_uiKey == key) {
      bucket.m_Points[place.m_uiIndex] = point;
      return;
    }
    // May free the old cell's bucket, which the new cell can then take at once.
    Remove(value);
  }
  auto [it, added] = m_Cells.try_emplace(key, 0);
  if (added) {
    if (m_FreeBuckets.empty()) {
      it->second = static_cast<uint32_t>(m_Buckets.size());
      m_Buckets.emplace_back();
    } else {
      it->second = m_FreeBuckets.back();
      m_FreeBuckets.pop_back();
    }
    m_Buckets[it->second].m_uiKey = key;
  }
  std::vector<tPoint>& points = m_Buckets[it->second].m_Points;
  place = {it->second, static_cast<uint32_t>(points.size())};
  points.push_back(point);
  ++m_Count;
}

void CSpatialGrid::Remove(uint32_t value) {
  if (!Contains(value))
    return;
  tPlace& place = m_Places[value];
  tBucket& bucket = m_Buckets[place.m_uiBucket];
  // The last value of the cell takes the removed one's place.
  const tPoint last = bucket.m_Points.back();
  bucket.m_Points[place.m_uiIndex] = last;
  // With values 4, 7, 9 in the cell, removing 4 puts 9 at index 0.
  m_Places[last.m_uiValue].m_uiIndex = place.m_uiIndex;
  bucket.m_Points.pop_back();
  if (bucket.m_Points.empty()) {
    m_Cells.erase(bucket.m_uiKey);
    m_FreeBuckets.push_back(place.m_uiBucket);
  }
  // Cleared last, since the steps above still read this place.
  place = tPlace{};
  --m_Count;
}
