"""What holds the numbers: the run's result, the report's model, statistics, their JSON
both ways. It imports neither measure/ nor render/."""
