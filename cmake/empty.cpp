// Keeps the module library valid before any module unit exists.
