// Defines one global integer, zero at start, and no behaviour.
int pw_placeholder_components = 0;
