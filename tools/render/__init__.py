"""What renders, from a result or a model only. It imports model/ (and files/), never
measure/ or terminal/."""
