"""What renders, from a result or a model only. It imports model/, never measure/."""
