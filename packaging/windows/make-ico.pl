#!/usr/bin/perl
# The program's icon for Windows, from the icons the windows use:
#   make-ico.pl OUT.ico IMAGE...
# Each IMAGE is an XPM (kept as an uncompressed 32-bit bitmap, as every
# Windows reads the small sizes) or a PNG (kept as it is, which Windows
# reads from Vista on), square, 1 to 256 pixels.
use strict;
use warnings;

sub readfile {
    my ($path) = @_;
    open(my $in, '<:raw', $path) or die "make-ico: cannot read $path: $!\n";
    local $/;
    my $data = <$in>;
    close($in);
    return $data;
}

# An XPM with one character a pixel and #RRGGBB or None colours, as a
# bitmap: the header, the pixels bottom up in BGRA, and the mask.
sub xpm_entry {
    my ($path) = @_;
    my @rows = readfile($path) =~ /"([^"]*)"/g;
    my ($w, $h, $ncolours, $cpp) = split(' ', shift @rows);
    die "make-ico: $path: one character a pixel only\n" unless $cpp == 1;
    my %colour;
    for (1 .. $ncolours) {
        my $line = shift @rows;
        my $key = substr($line, 0, 1);
        my ($spec) = substr($line, 1) =~ /\bc\s+(\S+)/;
        if (lc($spec) eq 'none') {
            $colour{$key} = pack('C4', 0, 0, 0, 0);
        } else {
            my ($r, $g, $b) = $spec =~ /^#(..)(..)(..)$/ or die "make-ico: $path: colour $spec\n";
            $colour{$key} = pack('C4', hex($b), hex($g), hex($r), 255);
        }
    }
    die "make-ico: $path: $h rows wanted\n" unless @rows >= $h;
    my ($pixels, $mask) = ('', '');
    my $maskrow = int(($w + 31) / 32) * 4;
    for my $y (reverse 0 .. $h - 1) {
        my $row = $rows[$y];
        my $bits = '';
        for my $x (0 .. $w - 1) {
            my $c = $colour{substr($row, $x, 1)} // die "make-ico: $path: unknown colour\n";
            $pixels .= $c;
            $bits .= (unpack('C', substr($c, 3, 1)) == 0) ? '1' : '0';
        }
        $mask .= pack('B*', $bits . '0' x ($maskrow * 8 - $w));
    }
    my $header = pack('VVVvvVVVVVV', 40, $w, 2 * $h, 1, 32, 0, length($pixels . $mask), 0, 0, 0, 0);
    return ($w, $h, $header . $pixels . $mask);
}

sub png_entry {
    my ($path) = @_;
    my $data = readfile($path);
    die "make-ico: $path is no PNG\n" unless substr($data, 0, 8) eq "\x89PNG\r\n\x1a\n";
    my ($w, $h) = unpack('NN', substr($data, 16, 8));
    return ($w, $h, $data);
}

my ($out, @images) = @ARGV;
die "usage: make-ico.pl OUT.ico IMAGE...\n" unless defined $out && @images;
my @entries;
for my $path (@images) {
    my ($w, $h, $data) = $path =~ /\.xpm$/i ? xpm_entry($path) : png_entry($path);
    die "make-ico: $path is ${w}x$h, not square within 256\n" if $w != $h || $w < 1 || $w > 256;
    push @entries, [$w, $data];
}
# The directory, then the images in its order.
my $offset = 6 + 16 * @entries;
my ($directory, $images) = (pack('vvv', 0, 1, scalar @entries), '');
for my $e (@entries) {
    my ($size, $data) = @$e;
    $directory .= pack('CCCCvvVV', $size % 256, $size % 256, 0, 0, 1, 32, length($data), $offset);
    $offset += length($data);
    $images .= $data;
}
open(my $fh, '>:raw', "$out.tmp") or die "make-ico: cannot write $out: $!\n";
print $fh $directory, $images;
close($fh) or die "make-ico: cannot write $out: $!\n";
rename("$out.tmp", $out) or die "make-ico: cannot write $out: $!\n";
