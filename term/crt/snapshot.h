// Snapshots of the guest screen: the rows shown copied out of the video
// window, each line's signature and length, and the comparisons of signatures.
#pragma once

#include <cstdint>

// Exchanges the buffer sets and copies the rows shown into the new one,
// starting at cell `first` of the adapter's memory (wrapping within it).
void makesnap(uint32_t first);
// The two-word signature of one 80-cell line.
void line_signature(const uint16_t *line, uint32_t sig[2]);
// The column after the last cell that is not blank (0 for a blank line).
int line_length(const uint16_t *line);
// Equal words at equal positions of n signatures, halved.
int count_equal_lines(const uint32_t (*a)[2], const uint32_t (*b)[2], int n);
// Leading signatures equal in both words.
int count_leading_equal(const uint32_t (*a)[2], const uint32_t (*b)[2], int n);
