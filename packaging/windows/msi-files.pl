#!/usr/bin/perl
# The installer's files, as a WiX fragment for wixl:
#   msi-files.pl FOLDER > files.wxs
# Every file under FOLDER goes into INSTALLDIR with the folders it is in,
# one component a file, in the component group Files. Ids and component
# GUIDs follow from the file's place alone, so that a rebuild, and the next
# version, names each file as before.
use strict;
use warnings;
use Digest::SHA qw(sha1_hex);

my ($root) = @ARGV;
die "usage: msi-files.pl FOLDER\n" unless defined $root && -d $root;
$root =~ s{/+$}{};

sub id { my ($kind, $path) = @_; return $kind . uc(substr(sha1_hex("$kind:$path"), 0, 30)); }

sub guid {
    my ($path) = @_;
    my $h = uc(sha1_hex("quindrel component:$path"));
    return sprintf('{%s-%s-5%s-8%s-%s}', substr($h, 0, 8), substr($h, 8, 4), substr($h, 13, 3),
                   substr($h, 17, 3), substr($h, 20, 12));
}

sub esc { my ($s) = @_; $s =~ s/&/&amp;/g; $s =~ s/</&lt;/g; $s =~ s/"/&quot;/g; return $s; }

my @components;

sub folder {
    my ($rel, $depth) = @_;
    my $dir = $rel eq '' ? $root : "$root/$rel";
    opendir(my $dh, $dir) or die "msi-files: cannot read $dir: $!\n";
    my @names = sort grep { $_ ne '.' && $_ ne '..' } readdir($dh);
    closedir($dh);
    my $pad = '  ' x $depth;
    my $out = '';
    for my $name (grep { -f "$dir/$_" } @names) {
        my $path = $rel eq '' ? $name : "$rel/$name";
        my $cmp = id('cmp', $path);
        push @components, $cmp;
        $out .= sprintf(qq{%s<Component Id="%s" Guid="%s">\n%s  <File Id="%s" Name="%s" Source="%s" KeyPath="yes"/>\n%s</Component>\n},
                        $pad, $cmp, guid($path), $pad, id('fil', $path), esc($name),
                        esc("$root/$path"), $pad);
    }
    for my $name (grep { -d "$dir/$_" } @names) {
        my $path = $rel eq '' ? $name : "$rel/$name";
        $out .= sprintf(qq{%s<Directory Id="%s" Name="%s">\n}, $pad, id('dir', $path), esc($name));
        $out .= folder($path, $depth + 1);
        $out .= "$pad</Directory>\n";
    }
    return $out;
}

my $tree = folder('', 3);
print qq{<?xml version="1.0" encoding="utf-8"?>\n<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">\n  <Fragment>\n    <DirectoryRef Id="INSTALLDIR">\n};
print $tree;
print qq{    </DirectoryRef>\n    <ComponentGroup Id="Files">\n};
print qq{      <ComponentRef Id="$_"/>\n} for @components;
print qq{    </ComponentGroup>\n  </Fragment>\n</Wix>\n};
