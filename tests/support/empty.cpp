// Keeps the support library non-empty before shared fakes exist.
