// Filled by the compare work.
