# Build steps of individual areas: generated sources, extra libraries and the executables.
# Each area keeps to its own section.

# ---- db: embedded word list and the developer tool ----

# ---- worker ----

# ---- shell and app: the window layer, embedded front end and the nolvex executable ----
