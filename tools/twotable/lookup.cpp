// Filled by the lookup work.
