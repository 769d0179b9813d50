"""What drives a terminal: the status line redrawn in place. It may import model/
for the figures it shows, never measure/ or render/."""
